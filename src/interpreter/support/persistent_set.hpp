// A set of integers that is a value: copying it copies one pointer, and a
// change makes new nodes only along one path from the root, sharing the rest
// with the set it was made from. Two sets that share a subtree meet in it at
// no cost, so the union or intersection of two versions of one set costs
// what they differ in, not what they hold.
//
// It is a treap whose priorities are a hash of the key: one set has one
// shape, whatever order its elements came in.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace tarnivex::interpreter {

class PersistentSet {
public:
    bool contains(std::int64_t key) const {
        const Node* node = root_.get();
        while (node != nullptr) {
            if (key == node->key) return true;
            node = key < node->key ? node->left.get() : node->right.get();
        }
        return false;
    }
    bool empty() const { return root_ == nullptr; }
    void insert(std::int64_t key) {
        if (!contains(key)) root_ = inserted(root_, key);
    }
    void erase(std::int64_t key) {
        if (contains(key)) root_ = erased(root_, key);
    }
    // Keeps only the elements that `other` holds too.
    void intersect(const PersistentSet& other) { root_ = intersection(root_, other.root_); }
    // Calls visit(key) for each element in ascending order.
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
    static Ptr make(const Node& node, Ptr left, Ptr right) {
        return std::make_shared<const Node>(Node{node.key, node.priority, std::move(left),
                                                 std::move(right)});
    }
    // The same node with other children, or the node itself when they are its own.
    static Ptr with(const Ptr& node, Ptr left, Ptr right) {
        if (left == node->left && right == node->right) return node;
        return make(*node, std::move(left), std::move(right));
    }
    // The elements below `key` and those above it; `key` itself is dropped.
    static std::pair<Ptr, Ptr> split(const Ptr& node, std::int64_t key) {
        if (!node) return {};
        if (key < node->key) {
            auto [left, right] = split(node->left, key);
            return {left, with(node, right, node->right)};
        }
        if (key > node->key) {
            auto [left, right] = split(node->right, key);
            return {with(node, node->left, left), right};
        }
        return {node->left, node->right};
    }
    // Joins two trees whose keys are all below and all above each other.
    static Ptr merge(const Ptr& low, const Ptr& high) {
        if (!low) return high;
        if (!high) return low;
        if (low->priority > high->priority) return with(low, low->left, merge(low->right, high));
        return with(high, merge(low, high->left), high->right);
    }
    static Ptr inserted(const Ptr& node, std::int64_t key) {
        const std::uint64_t priority = priority_of(key);
        if (!node || priority > node->priority) {
            auto [left, right] = split(node, key);
            return std::make_shared<const Node>(Node{key, priority, left, right});
        }
        if (key < node->key) return with(node, inserted(node->left, key), node->right);
        return with(node, node->left, inserted(node->right, key));
    }
    static Ptr erased(const Ptr& node, std::int64_t key) {
        if (key == node->key) return merge(node->left, node->right);
        if (key < node->key) return with(node, erased(node->left, key), node->right);
        return with(node, node->left, erased(node->right, key));
    }
    static Ptr intersection(const Ptr& first, const Ptr& second) {
        if (!first || !second) return nullptr;
        if (first == second) return first;
        // The root of the higher priority stays a root if it is kept.
        const Ptr& top = first->priority >= second->priority ? first : second;
        const Ptr& other = first->priority >= second->priority ? second : first;
        auto [low, high] = split(other, top->key);
        const bool shared = contains_key(other, top->key);
        Ptr left = intersection(top->left, low);
        Ptr right = intersection(top->right, high);
        return shared ? with(top, std::move(left), std::move(right)) : merge(left, right);
    }
    static bool contains_key(const Ptr& node, std::int64_t key) {
        const Node* at = node.get();
        while (at != nullptr) {
            if (key == at->key) return true;
            at = key < at->key ? at->left.get() : at->right.get();
        }
        return false;
    }
    template <typename Visit>
    static void walk(const Node* node, Visit& visit) {
        // Depth is logarithmic in the size: the priorities are a hash.
        if (node == nullptr) return;
        walk(node->left.get(), visit);
        visit(node->key);
        walk(node->right.get(), visit);
    }

    Ptr root_;
};

}  // namespace tarnivex::interpreter
