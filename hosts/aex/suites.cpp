// Suite cache and scope guards of the After Effects adapter.
#include "hosts/aex/suites.h"

#include <cstring>

namespace ov1::aex {

// Release runs in reverse order of acquisition. acquire() records each name and version pair at
// most once, so each suite is released once.
suite_handler::~suite_handler() {
    for (auto it = acquired.rbegin(); it != acquired.rend(); ++it) pica->ReleaseSuite(it->name, it->version);
}

// Names are matched by content, but the stored pointer is the caller's own, so a name must outlive
// the handler.
void const* suite_handler::acquire(char const* name, A_long version) {
    for (auto const& e : acquired)
        if (e.version == version && std::strcmp(e.name, name) == 0) return e.table;
    if (!pica || !pica->AcquireSuite) return nullptr;
    void const* table = nullptr;
    // A failed acquisition records nothing and releases nothing.
    if (pica->AcquireSuite(name, version, &table) != kSPNoError) return nullptr;
    if (!table) {
        // Acquired but unusable: give it back so the books stay balanced.
        pica->ReleaseSuite(name, version);
        return nullptr;
    }
    acquired.push_back({name, version, table});
    return table;
}

PF_HandleSuite2 const& handle_suite(suite_handler& suites) {
    return suites.get<PF_HandleSuite2>(kPFHandleSuite, kPFHandleSuiteVersion2);
}

// address stays null when there is no handle or no lock call. In that case unlock() does nothing.
handle_lock::handle_lock(PF_HandleSuite2 const& suite_, PF_Handle handle_)
    : suite(suite_),
      handle(handle_),
      address(handle_ && suite_.host_lock_handle ? suite_.host_lock_handle(handle_) : nullptr) {}

void handle_lock::unlock() {
    // address is cleared before unlocking, so the destructor after an explicit unlock() does not
    // unlock twice.
    if (!address) return;
    address = nullptr;
    if (suite.host_unlock_handle) suite.host_unlock_handle(handle);
}

// get() throws if the interface suite is missing. The effect suite is optional, so a host without
// it just leaves the guard empty.
aegp_effect::aegp_effect(suite_handler& suites, PF_ProgPtr effect_ref, A_long effect_suite_version) {
    auto const& pf = suites.get<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    if (!pf.AEGP_GetNewEffectForEffect) return;
    effect_suite = suites.try_get<AEGP_EffectSuite2>(kAEGPEffectSuite, effect_suite_version);
    if (!effect_suite || !effect_suite->AEGP_DisposeEffect) return;
    AEGP_EffectRefH obtained = nullptr;
    // effect is set only after effect_suite and its dispose call were checked, and the destructor
    // relies on that.
    if (pf.AEGP_GetNewEffectForEffect(0, effect_ref, &obtained) == A_Err_NONE) effect = obtained;
}

aegp_effect::~aegp_effect() {
    if (effect) effect_suite->AEGP_DisposeEffect(effect);
}

// The suite is held by reference, so it must outlive the guard.
aegp_stream::aegp_stream(AEGP_StreamSuite9 const& suite_, AEGP_EffectRefH effect, PF_ParamIndex index) : suite(suite_) {
    if (!effect || !suite.AEGP_GetNewEffectStreamByIndex || !suite.AEGP_DisposeStream) return;
    AEGP_StreamRefH obtained = nullptr;
    if (suite.AEGP_GetNewEffectStreamByIndex(0, effect, index, &obtained) == A_Err_NONE) stream = obtained;
}

aegp_stream::~aegp_stream() {
    if (stream) suite.AEGP_DisposeStream(stream);
}

aegp_world::aegp_world(AEGP_WorldSuite3 const& suite_, AEGP_WorldType type, A_long width, A_long height)
    : suite(suite_) {
    // Without both calls no world is made, so the destructor never needs a missing Dispose.
    if (!suite.AEGP_New || !suite.AEGP_Dispose) return;
    AEGP_WorldH made = nullptr;
    if (suite.AEGP_New(0, type, width, height, &made) == A_Err_NONE) world = made;
}

aegp_world::~aegp_world() {
    if (world) suite.AEGP_Dispose(world);
}

}  // namespace ov1::aex
