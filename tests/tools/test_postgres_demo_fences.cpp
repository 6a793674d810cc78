// The demo's fence cases on a database of the shared store: the demo built by the tool as the
// database's owner, each fence saved by a console signed in as the customer's administrator, whose
// writes the server holds to its rules; once with the store service's store in the test's process,
// once through a running quorvane-server, as consoles reach it.

#include "demo_fences_cases.h"

namespace demofences {

INSTANTIATE_TEST_SUITE_P(Demo, DemoFences, ::testing::Values(DemoCase{"SharedStore", false, true},
                                                           DemoCase{"ThroughService", false, true, true}),
                         [](const ::testing::TestParamInfo<DemoCase> &info) { return std::string(info.param.name); });

} // namespace demofences
