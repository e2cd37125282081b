#pragma once

#include <gtest/gtest.h>
#include <string>

// Names each test of a table after its case's own `name`, the same from run
// to run. The suite is instantiated with no prefix, so that a layer's filter
// (`Program*`, `Sandboxed*`) selects its tables as it selects its other tests:
//   INSTANTIATE_TEST_SUITE_P(, SuiteName, ::testing::Values(...), CaseName());
// Give the case type a PrintTo that prints the name too, so that a report
// shows no bytes of the case.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};
