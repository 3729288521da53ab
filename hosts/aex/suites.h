// Host services of one command: suites acquired by name and version and
// released when the command ends, and scope guards for the host objects a
// command locks or creates (a locked sequence-data handle, an AEGP effect, a
// stream, a world). Every guard gives its object back on every way out of the
// command, a thrown suite error included.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/aex/ae_api.h"

namespace ov1::aex {

// Caches the suites a command acquires; the destructor releases each once, in
// reverse order. A suite that the command needs but cannot get throws the
// integer PF_Err_BAD_CALLBACK_PARAM, which the entry point turns into the
// command's result.
class suite_handler {
public:
    explicit suite_handler(SPBasicSuite* pica) : pica(pica) {}
    ~suite_handler();
    suite_handler(suite_handler const&) = delete;
    suite_handler& operator=(suite_handler const&) = delete;

    // The suite, or a thrown PF_Err_BAD_CALLBACK_PARAM.
    template <class Suite>
    Suite const& get(char const* name, A_long version) {
        if (auto const* s = static_cast<Suite const*>(acquire(name, version))) return *s;
        throw PF_Err{PF_Err_BAD_CALLBACK_PARAM};
    }

    // The suite, or null when the host does not offer it.
    template <class Suite>
    Suite const* try_get(char const* name, A_long version) {
        return static_cast<Suite const*>(acquire(name, version));
    }

private:
    void const* acquire(char const* name, A_long version);

    struct entry {
        char const* name;
        A_long version;
        void const* table;
    };
    SPBasicSuite* pica;
    std::vector<entry> acquired;
};

PF_HandleSuite2 const& handle_suite(suite_handler& suites);

// A sequence-data handle locked for the guard's life (or until unlock()).
class handle_lock {
public:
    handle_lock(PF_HandleSuite2 const& suite, PF_Handle handle);
    ~handle_lock() { unlock(); }
    handle_lock(handle_lock const&) = delete;
    handle_lock& operator=(handle_lock const&) = delete;

    // Null when the host could not lock the handle.
    void* data() const { return address; }
    void unlock();

private:
    PF_HandleSuite2 const& suite;
    PF_Handle handle;
    void* address;
};

// The AEGP effect behind an effect_ref, disposed with the guard. It is
// obtained only when the host offers both the call that hands it out and the
// call that disposes it, so it can never be left behind.
class aegp_effect {
public:
    aegp_effect(suite_handler& suites, PF_ProgPtr effect_ref, A_long effect_suite_version);
    ~aegp_effect();
    aegp_effect(aegp_effect const&) = delete;
    aegp_effect& operator=(aegp_effect const&) = delete;

    AEGP_EffectRefH get() const { return effect; }
    explicit operator bool() const { return effect != nullptr; }

private:
    AEGP_EffectSuite2 const* effect_suite = nullptr;
    AEGP_EffectRefH effect = nullptr;
};

// The animation stream of one parameter of an AEGP effect.
class aegp_stream {
public:
    aegp_stream(AEGP_StreamSuite9 const& suite, AEGP_EffectRefH effect, PF_ParamIndex index);
    ~aegp_stream();
    aegp_stream(aegp_stream const&) = delete;
    aegp_stream& operator=(aegp_stream const&) = delete;

    AEGP_StreamRefH get() const { return stream; }
    explicit operator bool() const { return stream != nullptr; }

private:
    AEGP_StreamSuite9 const& suite;
    AEGP_StreamRefH stream = nullptr;
};

// A world made with the world suite and disposed with the guard.
class aegp_world {
public:
    aegp_world(AEGP_WorldSuite3 const& suite, AEGP_WorldType type, A_long width, A_long height);
    ~aegp_world();
    aegp_world(aegp_world const&) = delete;
    aegp_world& operator=(aegp_world const&) = delete;

    AEGP_WorldH get() const { return world; }
    explicit operator bool() const { return world != nullptr; }

private:
    AEGP_WorldSuite3 const& suite;
    AEGP_WorldH world = nullptr;
};

}  // namespace ov1::aex
