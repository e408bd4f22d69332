// Sets and maps keyed by integers that are values: copying one copies one
// pointer, and a change makes new nodes only along one path from the root,
// sharing the rest with the one it was made from. Two of them that share a
// subtree meet in it at no cost, so the union or intersection of two versions
// of one costs what they differ in, not what they hold.
//
// Each is a treap whose priorities are a hash of the key: one set of keys
// has one shape, whatever order its keys came in.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

namespace tarnivex::interpreter {

template <typename Value>
class PersistentMap {
public:
    const Value* find(std::int64_t key) const {
        const Node* node = root_.get();
        while (node != nullptr) {
            if (key == node->key) return &node->value;
            node = key < node->key ? node->left.get() : node->right.get();
        }
        return nullptr;
    }
    bool contains(std::int64_t key) const { return find(key) != nullptr; }
    bool empty() const { return root_ == nullptr; }
    void clear() { root_.reset(); }
    void assign(std::int64_t key, Value value) {
        if (const Value* found = find(key); found != nullptr && *found == value) return;
        root_ = assigned(root_, key, std::move(value));
    }
    void erase(std::int64_t key) {
        if (contains(key)) root_ = erased(root_, key);
    }
    // Takes in the entries of `other`: a key both hold keeps
    // `choose(this one's value, other's value)`. Whether anything changed.
    template <typename Choose>
    bool unite(const PersistentMap& other, Choose&& choose) {
        bool changed = false;
        root_ = united(root_, other.root_, choose, changed);
        return changed;
    }
    // Keeps only the keys that `other` holds too, with this one's values.
    void intersect(const PersistentMap& other) { root_ = intersection(root_, other.root_); }
    // Calls visit(key, value) for each entry in ascending key order.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        walk(root_.get(), visit);
    }

private:
    struct Node;
    using Ptr = std::shared_ptr<const Node>;
    struct Node {
        std::int64_t key;
        std::uint64_t priority;
        Value value;
        Ptr left;
        Ptr right;
    };

    static std::uint64_t priority_of(std::int64_t key) {
        // SplitMix64's finaliser: a fixed, well-spread order of the keys.
        auto x = static_cast<std::uint64_t>(key) + 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }
    static Ptr make(std::int64_t key, std::uint64_t priority, Value value, Ptr left, Ptr right) {
        return std::make_shared<const Node>(
            Node{key, priority, std::move(value), std::move(left), std::move(right)});
    }
    // The same node with other children, or the node itself when they are its own.
    static Ptr with(const Ptr& node, Ptr left, Ptr right) {
        if (left == node->left && right == node->right) return node;
        return make(node->key, node->priority, node->value, std::move(left), std::move(right));
    }
    // The entries below `key`, the node of `key` (or null) and those above it.
    static std::tuple<Ptr, Ptr, Ptr> split(const Ptr& node, std::int64_t key) {
        if (!node) return {};
        if (key < node->key) {
            auto [left, match, right] = split(node->left, key);
            return {left, match, with(node, right, node->right)};
        }
        if (key > node->key) {
            auto [left, match, right] = split(node->right, key);
            return {with(node, node->left, left), match, right};
        }
        return {node->left, node, node->right};
    }
    // Joins two trees whose keys are all below and all above each other.
    static Ptr merge(const Ptr& low, const Ptr& high) {
        if (!low) return high;
        if (!high) return low;
        if (low->priority > high->priority) return with(low, low->left, merge(low->right, high));
        return with(high, merge(low, high->left), high->right);
    }
    static Ptr assigned(const Ptr& node, std::int64_t key, Value value) {
        const std::uint64_t priority = priority_of(key);
        if (!node || priority > node->priority || key == node->key) {
            auto [left, match, right] = split(node, key);
            return make(key, priority, std::move(value), left, right);
        }
        if (key < node->key) {
            return with(node, assigned(node->left, key, std::move(value)), node->right);
        }
        return with(node, node->left, assigned(node->right, key, std::move(value)));
    }
    static Ptr erased(const Ptr& node, std::int64_t key) {
        if (key == node->key) return merge(node->left, node->right);
        if (key < node->key) return with(node, erased(node->left, key), node->right);
        return with(node, node->left, erased(node->right, key));
    }
    template <typename Choose>
    static Ptr united(const Ptr& mine, const Ptr& theirs, Choose& choose, bool& changed) {
        if (mine == theirs || !theirs) return mine;
        if (!mine) {
            changed = true;
            return theirs;
        }
        if (mine->priority >= theirs->priority) {
            auto [low, match, high] = split(theirs, mine->key);
            Ptr left = united(mine->left, low, choose, changed);
            Ptr right = united(mine->right, high, choose, changed);
            if (match) {
                Value chosen = choose(mine->value, match->value);
                if (!(chosen == mine->value)) {
                    changed = true;
                    return make(mine->key, mine->priority, std::move(chosen), std::move(left),
                                std::move(right));
                }
            }
            return with(mine, std::move(left), std::move(right));
        }
        // Their root is a key of theirs alone: it outranks every key of mine.
        changed = true;
        auto [low, match, high] = split(mine, theirs->key);
        Ptr left = united(low, theirs->left, choose, changed);
        Ptr right = united(high, theirs->right, choose, changed);
        return with(theirs, std::move(left), std::move(right));
    }
    static Ptr intersection(const Ptr& mine, const Ptr& theirs) {
        if (!mine || !theirs) return nullptr;
        if (mine == theirs) return mine;
        if (mine->priority >= theirs->priority) {
            auto [low, match, high] = split(theirs, mine->key);
            Ptr left = intersection(mine->left, low);
            Ptr right = intersection(mine->right, high);
            return match ? with(mine, std::move(left), std::move(right)) : merge(left, right);
        }
        auto [low, match, high] = split(mine, theirs->key);
        Ptr left = intersection(low, theirs->left);
        Ptr right = intersection(high, theirs->right);
        return match ? with(match, std::move(left), std::move(right)) : merge(left, right);
    }
    template <typename Visit>
    static void walk(const Node* node, Visit& visit) {
        // Depth is logarithmic in the size: the priorities are a hash.
        if (node == nullptr) return;
        walk(node->left.get(), visit);
        visit(node->key, node->value);
        walk(node->right.get(), visit);
    }
    Ptr root_;
};

// A set of integers, as a map whose values say nothing.
class PersistentSet {
public:
    bool contains(std::int64_t key) const { return map_.contains(key); }
    bool empty() const { return map_.empty(); }
    void insert(std::int64_t key) { map_.assign(key, Nothing{}); }
    void erase(std::int64_t key) { map_.erase(key); }
    void intersect(const PersistentSet& other) { map_.intersect(other.map_); }
    // Takes in the keys of `other`; whether any was new.
    bool unite(const PersistentSet& other) {
        return map_.unite(other.map_, [](const Nothing& mine, const Nothing&) { return mine; });
    }
    template <typename Visit>
    void for_each(Visit&& visit) const {
        map_.for_each([&](std::int64_t key, const auto&) { visit(key); });
    }

private:
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    PersistentMap<Nothing> map_;
};

}  // namespace tarnivex::interpreter
