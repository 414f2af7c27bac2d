// One null sink per GoogleTest program, started before the first test and
// stopped after the last. In one test source of the program:
//   #include "sink_environment.h"
//   KESTRA_REGISTER_NULL_SINK()
// then kestra::Sink().sink.StartRecording(...) in any test; every child
// process plays into the sink through ALSA's "default".
#ifndef KESTRA_SINK_ENVIRONMENT_H
#define KESTRA_SINK_ENVIRONMENT_H

#include <gtest/gtest.h>

#include "sound_sink.h"

namespace kestra {

class SinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sink.Start(&error)) << error;
    }
    void TearDown() override { sink.Stop(); }
    NullSink sink;
};

// The environment registered by the test program.
SinkEnvironment &Sink();

} // namespace kestra

#define KESTRA_REGISTER_NULL_SINK()                                                                                        \
    namespace kestra {                                                                                                \
    SinkEnvironment *gSinkEnv =                                                                                        \
        static_cast<SinkEnvironment *>(::testing::AddGlobalTestEnvironment(new SinkEnvironment));                     \
    SinkEnvironment &Sink() { return *gSinkEnv; }                                                                      \
    }

#endif
