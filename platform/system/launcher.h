// Starts helper programs (xdg-open) without a shell: the program gets exactly
// the arguments given, so no text is ever parsed as a command.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ov1::platform {

// Starts `program` (looked up in PATH when it has no slash) with `arguments`
// as argv[1..], in a session of its own, with default signal handling, stdin
// on /dev/null and none of the host's other descriptors. Does not wait.
// Returns the child's process id, or -1 when it could not be started.
pid_t spawn_detached(std::string const& program, std::vector<std::string> const& arguments);

// Starts `program` as spawn_detached does, but in the caller's session and
// with its standard output on a pipe: `output` receives the pipe's read end
// (non-blocking, close-on-exec; the caller closes it). Standard error goes to
// /dev/null. The caller waits for the child itself (waitpid). Returns -1
// when the program could not be started.
pid_t spawn_with_output(std::string const& program, std::vector<std::string> const& arguments, int& output);

// Waits up to `timeout_ms` for a child that spawn_detached started, calling
// `pump` (when given) between short waits. Returns its exit status when it
// ended within that time (-1 after a signal); nothing while it still runs,
// or when it is not a child of spawn_detached (it is then collected later,
// as any other).
std::optional<int> wait_spawned(pid_t pid, int timeout_ms, std::function<void()> const& pump);

// Collects, without blocking, the children started here that have ended.
// spawn_detached calls it too, so finished helpers never pile up.
void reap_spawned();

// Follows a child of spawn_detached that still runs after its starter
// stopped waiting (an opener that looks for a browser for seconds): a
// watcher thread collects it as soon as it ends, so that it never stays a
// zombie, and then calls `ended` (when given) with its exit status (-1 after
// a signal) on the watcher's thread; `ended` should only raise a flag.
// Nothing is ever killed. False when `pid` is no running child of
// spawn_detached (it may have been collected meanwhile; `ended` is then not
// called).
bool watch_spawned(pid_t pid, std::function<void(int status)> ended);

// Ends the watcher thread (before the code it runs is unloaded). Children
// still running go back to the ones reap_spawned collects; their `ended` is
// dropped. Later watch_spawned calls return false.
void stop_watching_spawned();

}  // namespace ov1::platform
