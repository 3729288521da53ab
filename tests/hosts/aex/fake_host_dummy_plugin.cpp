// The dummy effect as a loadable plug-in, for driving through dlopen.
#include "tests/hosts/aex/fake_host_dummy_effect.h"

extern "C" PF_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return aex_test::dummy::entry(cmd, in_data, out_data, params, output, extra);
}
