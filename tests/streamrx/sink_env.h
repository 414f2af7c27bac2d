// One null sink per test program, started before the first test.
#ifndef STREAMRX_TEST_SINK_ENV_H
#define STREAMRX_TEST_SINK_ENV_H

#include <gtest/gtest.h>

#include "sound_sink.h"

namespace srxtest {

// A fatal failure in SetUp makes GoogleTest skip running the tests, so none meets a sink that
// didn't start; TearDown is still called.
class SinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sink.Start(&error)) << error;
    }
    void TearDown() override { sink.Stop(); }
    kestra::NullSink sink;
};

// The environment registered by the test program.
SinkEnvironment &Sink();

} // namespace srxtest

// For one source file per program, at global scope, because it defines gSinkEnv and Sink().
// Registration happens during static initialisation, ahead of RUN_ALL_TESTS, and GoogleTest then
// owns and deletes the environment.
#define STREAMRX_REGISTER_SINK()                                                                                        \
    namespace srxtest {                                                                                                \
    SinkEnvironment *gSinkEnv =                                                                                        \
        static_cast<SinkEnvironment *>(::testing::AddGlobalTestEnvironment(new SinkEnvironment));                     \
    SinkEnvironment &Sink() { return *gSinkEnv; }                                                                      \
    }

#endif
