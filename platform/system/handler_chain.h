// One handler of ours in a process-wide handler slot that other code in the
// same process also sets, restores and chains through: Xlib's error and I/O
// error handlers, which a host, its toolkit, another plug-in (or a second
// copy of this code) set as they please.
//
// Ours goes in front each time it enter()s, so that what it handles reaches
// it whatever was set meanwhile, and passes everything else on. A handler set
// over ours usually keeps ours as the one it passes on to, so ours cannot
// simply take the handler it finds as the one behind it: ours, the other,
// ours... would run round for good. So ours keeps every handler it was put in
// front of, oldest first, and while it passes an error on, a thread of its
// own counts how often the same error came back to it: the first time it goes
// to the handler ours replaced last, each time it comes round again to the
// one replaced before that, so that every handler in the chain gets it once
// and the one that stood before ours at the start gets it in the end. An
// error that still comes back once all of them had it is dropped, never
// passed round again.
//
// The caller serialises enter(), leave() and next() with a lock of its own;
// pass_on() is called without it. `Tag` keeps the count of each chain apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ov1::platform {

template <typename Tag, typename Result, typename... Args>
class handler_chain {
public:
    using handler = Result (*)(Args...);
    using setter = handler (*)(handler);

    handler_chain(handler ours, setter set) : ours(ours), set(set) {}

    // Puts ours in front of whatever stands in the slot now.
    void enter() {
        handler const top = set(ours);
        if (top == ours) return;
        // The same handler found again is the same step of the chain; one
        // found again after others may be a new setting of it over ours,
        // which passes on to ours, so it counts again. A list that long
        // loses its middle, never the handler that stood first.
        if (!behind.empty() && behind.back() == top) return;
        if (behind.size() == max_behind) behind.erase(behind.begin() + 1);
        behind.push_back(top);
    }

    // Steps out of the slot when ours stands in front of the one handler it
    // was ever put in front of. Otherwise ours stays: behind whatever was
    // set over it (which may pass on to ours), or in front, when ours went
    // in over several: ours cannot tell then whether the handler in the
    // slot is ours as it went in last or as somebody restored it from an
    // earlier time, and putting back the wrong one would revive a handler
    // its owner took out.
    void leave() {
        if (behind.size() != 1) return;
        handler const top = set(behind.back());
        if (top != ours) set(top);
    }

    // Where an error that is not ours goes from here: null when it went
    // round to ours more often than there are handlers behind ours.
    handler next() const {
        if (behind.empty() || rounds > static_cast<int>(behind.size()) + max_extra_rounds) return nullptr;
        std::size_t const back = std::min(static_cast<std::size_t>(rounds), behind.size() - 1);
        return behind[behind.size() - 1 - back];
    }

    // Calls `to` (from next()) with the error; while it runs, the error
    // coming back to ours on this thread counts as one more round.
    static Result pass_on(handler to, Args... args) {
        ++rounds;
        struct done {
            ~done() { --rounds; }
        } const restore;
        return to(args...);
    }

private:
    // Rounds past the oldest handler that are still passed to it: another
    // copy of this chain in front may hand an error back once more on its
    // own way down.
    static constexpr int max_extra_rounds = 8;
    static constexpr std::size_t max_behind = 64;

    handler ours;
    setter set;
    std::vector<handler> behind;
    static thread_local int rounds;
};

template <typename Tag, typename Result, typename... Args>
thread_local int handler_chain<Tag, Result, Args...>::rounds = 0;

}  // namespace ov1::platform
