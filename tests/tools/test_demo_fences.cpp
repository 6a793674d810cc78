// The demo's fence cases on the embedded file: with the default report cadence, and with the
// sparse one of the benchmarks' stores.

#include "demo_fences_cases.h"

namespace demofences {

INSTANTIATE_TEST_SUITE_P(Demo, DemoFences,
                         ::testing::Values(DemoCase{"DefaultCadence", false}, DemoCase{"BenchmarkScale", true}),
                         [](const ::testing::TestParamInfo<DemoCase> &info) { return std::string(info.param.name); });

} // namespace demofences
