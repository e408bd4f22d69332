// Random operations on the persistent maps and sets of
// support/persistent_set.hpp, each mirrored on a std::map or std::set: after
// every step, every version kept so far still holds what its mirror holds, in
// the same order, and a union says it changed exactly when its mirror did.
//
// Built as an executable of its own (CMakeLists.txt: persistent_set_test),
// outside the extension; tests/native/test_persistent_set.py runs it.
//
//   persistent_set_test SEED STEPS
//
// Prints the first difference and exits with 1; exits with 0 when there is none.
#include <cstdint>
#include <cstdlib>
#include <format>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/support/persistent_set.hpp"

namespace {

using tarnivex::interpreter::PersistentMap;
using tarnivex::interpreter::PersistentSet;

// Thrown by the checks below and caught twice: run_maps and run_sets catch what check throws to
// add the step and operation, and main catches the result to print it. It isn't derived from
// std::exception, so only a handler naming this type takes it.
struct Failure {
    std::string what;
};

// Keys mostly from a small range, so that versions share keys and unions meet
// them on both sides; now and then any 64-bit key, negative ones included.
std::int64_t random_key(std::mt19937_64& random) {
    // One draw decides and a second gives the key, so about one key in eight spans all 64 bits.
    if (random() % 8 == 0) return static_cast<std::int64_t>(random());
    // Gives -8 to 39: a remainder of 0 becomes -8 and 47 becomes 39.
    return static_cast<std::int64_t>(random() % 48) - 8;
}

// Entries 1 to 2 and 3 to 4 come out as "{ 1: 2 3: 4 }", an empty map as "{ }".
std::string shown(const std::map<std::int64_t, int>& entries) {
    std::string text = "{";
    for (const auto& [key, value] : entries) text += std::format(" {}: {}", key, value);
    return text + " }";
}

std::string shown(const std::set<std::int64_t>& keys) {
    std::string text = "{";
    for (std::int64_t key : keys) text += std::format(" {}", key);
    return text + " }";
}

// What a union keeps for a key both sides hold, as the analyses choose it:
// the smaller, the larger, or always the other side's.
enum class Choice { smaller, larger, theirs };

// Both the mirror and the map under test take their value from here, so they can't differ over the
// rule itself. With mine 2 and theirs 4 the three choices give 2, 4 and 4.
int chosen(Choice choice, int mine, int theirs) {
    switch (choice) {
        case Choice::smaller: return std::min(mine, theirs);
        case Choice::larger: return std::max(mine, theirs);
        case Choice::theirs: return theirs;
    }
    return mine;
}

// The keys that for_each visits, each above the one before.
struct AscendingKeys {
    // Keeps the first key from being compared with the initial 0 in last, which would reject a
    // walk that starts at -8.
    bool started = false;
    std::int64_t last = 0;
    void see(std::int64_t key) {
        // Equality fails too, so a key visited twice is reported. The std containers filled beside
        // this check would drop the second visit unseen.
        if (started && key <= last) {
            throw Failure{std::format("for_each visits key {} after key {}", key, last)};
        }
        started = true;
        last = key;
    }
};

// Rebuilds the contents from for_each alone. The order has to be checked during the walk, because
// std::map sorts what it is given and would hide keys visited out of order.
std::map<std::int64_t, int> entries_of(const PersistentMap<int>& map) {
    std::map<std::int64_t, int> entries;
    AscendingKeys order;
    map.for_each([&](std::int64_t key, int value) {
        order.see(key);
        entries.emplace(key, value);
    });
    return entries;
}

std::set<std::int64_t> keys_of(const PersistentSet& set) {
    std::set<std::int64_t> keys;
    AscendingKeys order;
    set.for_each([&](std::int64_t key) {
        order.see(key);
        keys.insert(key);
    });
    return keys;
}

// Compares the whole contents first, then empty() and single lookups, which could be wrong even
// when the walk is right. The probes draw from the same generator as the operations, so changing
// their number changes every later step of a given seed.
void check(const PersistentMap<int>& map, const std::map<std::int64_t, int>& mirror,
           std::mt19937_64& random, const std::string& version) {
    const std::map<std::int64_t, int> entries = entries_of(map);
    if (entries != mirror) {
        throw Failure{std::format("{} holds {}, not {}", version, shown(entries), shown(mirror))};
    }
    if (map.empty() != mirror.empty()) {
        throw Failure{std::format("{} says empty() is {}", version, map.empty())};
    }
    for (int probe = 0; probe < 4; ++probe) {
        const std::int64_t key = random_key(random);
        const int* found = map.find(key);
        auto expected = mirror.find(key);
        const bool held = expected != mirror.end();
        // The order of the tests matters: the last one reads expected->second only once the first
        // has shown that found and expected agree, so expected can't be end() there.
        if ((found != nullptr) != held || map.contains(key) != held ||
            (found != nullptr && *found != expected->second)) {
            throw Failure{std::format("{} finds key {} wrongly", version, key)};
        }
    }
}

void check(const PersistentSet& set, const std::set<std::int64_t>& mirror,
           std::mt19937_64& random, const std::string& version) {
    const std::set<std::int64_t> keys = keys_of(set);
    if (keys != mirror) {
        throw Failure{std::format("{} holds {}, not {}", version, shown(keys), shown(mirror))};
    }
    if (set.empty() != mirror.empty()) {
        throw Failure{std::format("{} says empty() is {}", version, set.empty())};
    }
    for (int probe = 0; probe < 4; ++probe) {
        const std::int64_t key = random_key(random);
        if (set.contains(key) != mirror.contains(key)) {
            throw Failure{std::format("{} says contains({}) is {}", version, key, set.contains(key))};
        }
    }
}

// Versions made from one another by copies and changes: every copy shares
// its nodes with the version it was copied from until one of them changes.
constexpr std::size_t kVersions = 6;

void run_maps(std::mt19937_64& random, int steps) {
    std::vector<PersistentMap<int>> maps(kVersions);
    std::vector<std::map<std::int64_t, int>> mirrors(kVersions);
    for (int step = 0; step < steps; ++step) {
        const std::size_t target = random() % kVersions;
        // May equal target, so a version is at times united with, intersected with or copied from
        // itself.
        const std::size_t other = random() % kVersions;
        PersistentMap<int>& map = maps[target];
        std::map<std::int64_t, int>& mirror = mirrors[target];
        std::string operation;
        // Out of 16 draws, on average 5 assign, 2 erase, 4 unite, 2 intersect, 2 copy and 1
        // clears.
        switch (random() % 16) {
            case 0: case 1: case 2: case 3: case 4: {
                const std::int64_t key = random_key(random);
                // Only 0 to 4, so keys held by both sides often have equal values and unions that
                // change nothing do come up.
                const int value = static_cast<int>(random() % 5);
                operation = std::format("assign({}, {})", key, value);
                map.assign(key, value);
                mirror[key] = value;
                break;
            }
            case 5: case 6: {
                // Mostly a key it holds.
                std::int64_t key = random_key(random);
                // The test for empty must come first, since the remainder by size() below would
                // otherwise divide by zero.
                if (!mirror.empty() && random() % 2 == 0) {
                    auto at = mirror.begin();
                    std::advance(at, static_cast<long>(random() % mirror.size()));
                    key = at->first;
                }
                operation = std::format("erase({})", key);
                map.erase(key);
                mirror.erase(key);
                break;
            }
            case 7: case 8: case 9: case 10: {
                const auto choice = static_cast<Choice>(random() % 3);
                operation = std::format("unite(version {}, choice {})", other,
                                        static_cast<int>(choice));
                // The union is worked out on a copy, so that mirror still has the old contents for
                // the comparison below, and so that the loop doesn't change the map it walks when
                // other is target.
                std::map<std::int64_t, int> expected = mirror;
                for (const auto& [key, value] : mirrors[other]) {
                    auto [found, added] = expected.try_emplace(key, value);
                    // try_emplace leaves a held value alone, so found->second is still the
                    // target's own value here.
                    if (!added) found->second = chosen(choice, found->second, value);
                }
                const bool changed = map.unite(maps[other], [choice](int mine, int theirs) {
                    return chosen(choice, mine, theirs);
                });
                // The report must be exact both ways. Where the only shared key has mine 3 and
                // theirs 1, the larger choice keeps 3, and unite must then return false unless
                // some other key was added or changed.
                if (changed != (expected != mirror)) {
                    throw Failure{std::format("step {}: {} of version {} says changed is {}", step,
                                              operation, target, changed)};
                }
                mirror = std::move(expected);
                break;
            }
            case 11: case 12: {
                operation = std::format("intersect(version {})", other);
                // Only the keys of the other version count; the values kept are the target's own.
                std::erase_if(mirror, [&](const auto& entry) {
                    return !mirrors[other].contains(entry.first);
                });
                map.intersect(maps[other]);
                break;
            }
            case 13: case 14:
                operation = std::format("copy of version {}", other);
                map = maps[other];
                mirror = mirrors[other];
                break;
            default:
                operation = "clear()";
                map.clear();
                mirror.clear();
                break;
        }
        // Checks every version, not just the target, because a change made in place to a shared
        // node would show up in a version that this step never touched.
        for (std::size_t version = 0; version < kVersions; ++version) {
            try {
                check(maps[version], mirrors[version], random, std::format("map version {}", version));
            } catch (const Failure& failure) {
                // Names both versions, since the one changed and the one found wrong may differ.
                throw Failure{std::format("step {}: after {} on map version {}: {}", step, operation,
                                          target, failure.what)};
            }
        }
    }
}

// Works as run_maps does, with 3 draws in 8 for insert, 2 for erase, 1 for intersect and 2 for
// copy.
void run_sets(std::mt19937_64& random, int steps) {
    std::vector<PersistentSet> sets(kVersions);
    std::vector<std::set<std::int64_t>> mirrors(kVersions);
    for (int step = 0; step < steps; ++step) {
        const std::size_t target = random() % kVersions;
        const std::size_t other = random() % kVersions;
        PersistentSet& set = sets[target];
        std::set<std::int64_t>& mirror = mirrors[target];
        std::string operation;
        switch (random() % 8) {
            case 0: case 1: case 2: {
                const std::int64_t key = random_key(random);
                operation = std::format("insert({})", key);
                set.insert(key);
                mirror.insert(key);
                break;
            }
            case 3: case 4: {
                std::int64_t key = random_key(random);
                if (!mirror.empty() && random() % 2 == 0) {
                    auto at = mirror.begin();
                    std::advance(at, static_cast<long>(random() % mirror.size()));
                    key = *at;
                }
                operation = std::format("erase({})", key);
                set.erase(key);
                mirror.erase(key);
                break;
            }
            case 5:
                operation = std::format("intersect(version {})", other);
                // When other is target, each key finds itself and nothing is erased.
                std::erase_if(mirror, [&](std::int64_t key) { return !mirrors[other].contains(key); });
                set.intersect(sets[other]);
                break;
            default:
                operation = std::format("copy of version {}", other);
                set = sets[other];
                mirror = mirrors[other];
                break;
        }
        for (std::size_t version = 0; version < kVersions; ++version) {
            try {
                check(sets[version], mirrors[version], random, std::format("set version {}", version));
            } catch (const Failure& failure) {
                throw Failure{std::format("step {}: after {} on set version {}: {}", step, operation,
                                          target, failure.what)};
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: persistent_set_test SEED STEPS\n";
        // Differs from 1, so a wrong call isn't taken for a difference found.
        return 2;
    }
    const auto seed = static_cast<std::uint64_t>(std::strtoull(argv[1], nullptr, 10));
    const int steps = std::atoi(argv[2]);
    // One generator feeds both runs, so the set operations start from the state run_maps leaves.
    // Repeating a set failure therefore takes the same STEPS as well as the same SEED.
    std::mt19937_64 random(seed);
    try {
        run_maps(random, steps);
        run_sets(random, steps);
    } catch (const Failure& failure) {
        std::cout << std::format("seed {}: {}\n", seed, failure.what);
        return 1;
    }
    return 0;
}
