// Our handler in a process-wide handler slot, without an X server: every
// sequence of up to eight steps of two copies of our registry (opening and
// closing connections), two libraries that set a handler and later restore
// the one they found, in any order, and a walker that sets one for good, is
// played on a stand-in slot. After each sequence an error on each connection
// is sent to the slot's handler and followed handler by handler: it must come
// to an end, no handler may take or pass on one error twice, none that its
// owner took out may be called, an error on a registry's connection with
// that registry in front goes to it alone, and, where ours passes an error
// on, it goes to the handler ours found at its latest open. A model that
// knows what every handler passes on to (each setting of a handler remembers
// the setting it covered, and an error goes down those links until a
// handler takes it or the bottom, Xlib's default handler, gets it) says how
// many routes are the same as without the loop that ours cuts short.
#include "platform/system/front_handler.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ov1::platform {
namespace {

// Who is who: 0 the bottom, 1 and 2 the registries, 3 and 4 the libraries,
// 5 the walker. An error's connection is the number of its owner; 6 is a
// connection nobody takes but the bottom.
constexpr int bottom = 0, registries = 2, libraries = 2, walker = 5, foreign = 6;
constexpr int players = 6;
constexpr int registry_of(int k) { return 1 + k; }
constexpr int library_of(int k) { return 3 + k; }
// A registry that was called and passed nothing on.
constexpr int stop_of(int k) { return 7 + k; }
constexpr int registry_of_stop(int who) { return who - 6; }

using fake_handler = int (*)(int connection);

// --- the real side: the stand-in slot, the handlers and what they saw ---------

struct world {
    fake_handler slot = nullptr;
    std::vector<int> route;  // who got the error, in order
    bool looped = false;
    std::array<int, registries> open{};
    std::array<fake_handler, libraries> library_saved{};
    std::array<bool, libraries> library_set{};
    std::array<int, libraries> library_set_at{};  // step number of the latest set
    fake_handler walker_saved = nullptr;
    bool walker_set = false;
    // A library took out its handler while another stood in front of it
    // (see check()).
    bool took_out_from_under = false;
    // What stood in the slot when each registry last went in front of
    // something else.
    std::array<fake_handler, registries> found_at_latest_open{};
};
world* now = nullptr;

int bottom_handler(int);

// As Xlib's: null sets the default handler.
fake_handler set_slot(fake_handler h) {
    fake_handler const old = now->slot;
    now->slot = h != nullptr ? h : &bottom_handler;
    return old;
}

// Records a call; false once a route is longer than any sound one.
bool visit(int who) {
    now->route.push_back(who);
    if (now->route.size() > 64) now->looped = true;
    return !now->looped;
}

int bottom_handler(int) {
    visit(bottom);
    return 0;
}

template <int K>
struct registry {
    struct tag {};
    using front = front_handler<tag, int, int>;
    static inline std::optional<front> c;

    // A registry that passes nothing on (one that comes back to it while
    // it passes it on, or after it left the slot) is recorded apart.
    static int on_error(int connection) {
        if (connection == registry_of(K) && now->open[K] > 0) {
            visit(registry_of(K));
            return 0;
        }
        fake_handler const next = c->next();
        if (next == nullptr) {
            visit(stop_of(K));
            return 0;
        }
        if (!visit(registry_of(K))) return 0;
        return front::pass_on(next, connection);
    }
};

template <int K>
int library_handler(int connection) {
    if (!visit(library_of(K))) return 0;
    if (connection == library_of(K)) return 0;
    fake_handler const next = now->library_saved[K];
    return next ? next(connection) : 0;
}

int walker_handler(int connection) {
    if (!visit(walker)) return 0;
    if (connection == walker) return 0;
    return now->walker_saved ? now->walker_saved(connection) : 0;
}

fake_handler const handlers[players] = {&bottom_handler, &registry<0>::on_error, &registry<1>::on_error,
                                        &library_handler<0>, &library_handler<1>, &walker_handler};

// --- the model: settings and what each covered ---------------------------------

struct setting {
    int who;
    int covered;  // index of the setting below, -1 for the bottom's
};

struct model {
    std::vector<setting> settings{{bottom, -1}};
    int top = 0;
    std::array<int, libraries> library_found{};  // the setting a library covered

    void cover(int who) {
        settings.push_back({who, top});
        top = static_cast<int>(settings.size()) - 1;
    }

    // Who gets an error on `connection`, in order.
    std::vector<int> route(int connection) const {
        std::vector<int> r;
        for (int s = top; s >= 0; s = settings[s].covered) {
            int const who = settings[s].who;
            r.push_back(who);
            if (who == bottom || who == connection) break;
        }
        return r;
    }
};

// --- the steps -------------------------------------------------------------------

enum step : int { open1, close1, open2, close2, set1, restore1, set2, restore2, set_walker, step_count };
char const* const step_names[] = {"open R1",   "close R1",   "open R2",     "close R2",  "set L1",
                                  "restore L1", "set L2",    "restore L2",  "set walker"};

bool possible(step s, world const& w) {
    switch (s) {
    case open1: return w.open[0] < 2;
    case open2: return w.open[1] < 2;
    case close1: return w.open[0] > 0;
    case close2: return w.open[1] > 0;
    case set1: return !w.library_set[0];
    case set2: return !w.library_set[1];
    // Each library restores what it found; between themselves they nest, as
    // two that do not would break each other without us.
    case restore1: return w.library_set[0] && (!w.library_set[1] || w.library_set_at[1] < w.library_set_at[0]);
    case restore2: return w.library_set[1] && (!w.library_set[0] || w.library_set_at[0] < w.library_set_at[1]);
    case set_walker: return !w.walker_set;
    default: return false;
    }
}

template <int K>
void open_registry(world& w, model& m) {
    ++w.open[K];
    if (w.slot != handlers[registry_of(K)]) w.found_at_latest_open[K] = w.slot;
    registry<K>::c->enter();
    if (m.settings[m.top].who != registry_of(K)) m.cover(registry_of(K));
}

template <int K>
void close_registry(world& w, model& m) {
    if (--w.open[K] > 0) return;
    if (w.slot == handlers[registry_of(K)]) w.found_at_latest_open[K] = nullptr;  // it steps out
    registry<K>::c->leave();
    if (m.settings[m.top].who == registry_of(K)) m.top = m.settings[m.top].covered;
}

void play(step s, world& w, model& m) {
    switch (s) {
    case open1: open_registry<0>(w, m); break;
    case open2: open_registry<1>(w, m); break;
    case close1: close_registry<0>(w, m); break;
    case close2: close_registry<1>(w, m); break;
    case set1:
    case set2: {
        int const k = s == set1 ? 0 : 1;
        w.library_saved[k] = set_slot(handlers[library_of(k)]);
        w.library_set[k] = true;
        m.library_found[k] = m.top;
        m.cover(library_of(k));
        break;
    }
    case restore1:
    case restore2: {
        int const k = s == restore1 ? 0 : 1;
        if (w.slot != handlers[library_of(k)]) w.took_out_from_under = true;
        set_slot(w.library_saved[k]);
        w.library_set[k] = false;
        m.top = m.library_found[k];
        break;
    }
    case set_walker:
        w.walker_saved = set_slot(&walker_handler);
        w.walker_set = true;
        m.cover(walker);
        break;
    default: break;
    }
}

// The connections an error can come from after the steps so far.
std::vector<int> live_connections(world const& w) {
    std::vector<int> c{foreign};
    for (int k = 0; k < registries; ++k)
        if (w.open[k] > 0) c.push_back(registry_of(k));
    for (int k = 0; k < libraries; ++k)
        if (w.library_set[k]) c.push_back(library_of(k));
    if (w.walker_set) c.push_back(walker);
    return c;
}

std::string describe(std::vector<step> const& steps) {
    std::ostringstream out;
    for (step s : steps) out << step_names[s] << "; ";
    return out.str();
}

std::string describe(std::vector<int> const& route) {
    char const* const names[] = {"bottom", "R1", "R2", "L1", "L2", "walker", "", "R1 stops", "R2 stops"};
    std::ostringstream out;
    for (int who : route) out << names[who] << " ";
    return out.str();
}

struct findings {
    long sequences = 0, errors = 0, routes_as_modelled = 0, faulty = 0, took_out_from_under = 0;
    std::vector<std::string> faults;
};

// Plays `steps` from a fresh slot and checks every error after each step.
void check(std::vector<step> const& steps, findings& f) {
    world w;
    w.slot = &bottom_handler;
    now = &w;
    registry<0>::c.emplace(&registry<0>::on_error, &set_slot);
    registry<1>::c.emplace(&registry<1>::on_error, &set_slot);
    model m;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        play(steps[i], w, m);
        if (i + 1 < steps.size()) continue;  // the shorter prefixes are sequences of their own
        for (int connection : live_connections(w)) {
            w.route.clear();
            w.looped = false;
            w.slot(connection);
            std::vector<int> const expected = m.route(connection);
            ++f.errors;
            if (w.route == expected) ++f.routes_as_modelled;
            std::string fault;
            if (w.looped) fault = "a loop";
            for (int who = 0; who < players && fault.empty(); ++who)
                if (std::count(w.route.begin(), w.route.end(), who) > 1) fault = "one handler had it twice";
            for (std::size_t i = 1; i < w.route.size() && fault.empty(); ++i)
                for (int k = 0; k < libraries; ++k)
                    if (!w.library_set[k] && w.route[i] == library_of(k) && w.route[i - 1] >= registry_of(0) &&
                        w.route[i - 1] <= registry_of(registries - 1))
                        fault = "ours passed it to a handler its owner took out";
            for (int k = 0; k < registries && fault.empty(); ++k) {
                int const r = registry_of(k);
                if (connection == r && w.slot == handlers[r] && w.route != std::vector<int>{r})
                    fault = "ours in front did not take its own alone";
                auto const at = std::find(w.route.begin(), w.route.end(), r);
                if (connection == r || at == w.route.end()) continue;
                int const to = at + 1 == w.route.end() ? -1 : *(at + 1) >= stop_of(0) ? registry_of_stop(*(at + 1)) : *(at + 1);
                if (to < 0 || handlers[to] != w.found_at_latest_open[k])
                    fault = "ours passed it elsewhere than to the handler it found last";
            }
            if (fault.empty()) continue;
            // No handler that passes on to the one it found in a shared slot
            // can be sound once a library takes out its handler while another
            // stands in front of it (ours, which went in front at a later
            // open, or the walker): the one in front still passes on to the
            // library's handler, and the handler the library puts back may
            // pass on to ours (or, put back by ours as the one it found, to
            // itself). Only a loop through ours counts as a fault then; the
            // rest is counted apart.
            // The tail of a loop that goes round through ours.
            bool const through_ours = std::any_of(w.route.end() - std::min<std::size_t>(w.route.size(), 8), w.route.end(), [](int who) {
                return (who >= registry_of(0) && who <= registry_of(registries - 1)) || who >= stop_of(0);
            });
            if (w.took_out_from_under && !(w.looped && through_ours)) {
                ++f.took_out_from_under;
                continue;
            }
            ++f.faulty;
            if (f.faults.size() < 10)
                f.faults.push_back(describe(steps) + "error on " + std::to_string(connection) + ": " + fault +
                                   ": got " + describe(w.route) + "modelled " + describe(expected));
        }
    }
    ++f.sequences;
    now = nullptr;
}

void every_sequence(std::vector<step>& steps, std::size_t longest, findings& f) {
    if (!steps.empty()) check(steps, f);
    if (steps.size() == longest) return;
    // Which steps are possible depends only on counts, replayed cheaply.
    world w;
    for (step const& s : steps) {
        switch (s) {
        case open1: ++w.open[0]; break;
        case open2: ++w.open[1]; break;
        case close1: --w.open[0]; break;
        case close2: --w.open[1]; break;
        case set1:
        case set2: {
            int const k = s == set1 ? 0 : 1;
            w.library_set[k] = true;
            w.library_set_at[k] = static_cast<int>(&s - steps.data());
            break;
        }
        case restore1: w.library_set[0] = false; break;
        case restore2: w.library_set[1] = false; break;
        case set_walker: w.walker_set = true; break;
        default: break;
        }
    }
    for (int s = 0; s < step_count; ++s) {
        if (!possible(static_cast<step>(s), w)) continue;
        steps.push_back(static_cast<step>(s));
        every_sequence(steps, longest, f);
        steps.pop_back();
    }
}

TEST(front_handler, every_order_of_up_to_eight_steps_is_sound) {
    findings f;
    std::vector<step> steps;
    every_sequence(steps, 8, f);
    std::printf("%ld sequences, %ld errors: %ld routes as modelled, %ld after a library took out its handler from under another, "
                "%ld faulty\n",
                f.sequences, f.errors, f.routes_as_modelled, f.took_out_from_under, f.faulty);
    EXPECT_EQ(f.faulty, 0);
    for (auto const& fault : f.faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace ov1::platform
