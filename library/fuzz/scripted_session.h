// For the library's fuzz targets: one device served by the tests' scripted driver, booted and
// opened for one input and shut down after it, so that nothing carries over.
#pragma once

#include "library/include/zkapi.h"
#include "library/tests/scripted_driver.h"
#include "machine/fuzz/fuzz_state.h"

#include <cstdlib>

namespace zkfuzz {

class ScriptedSession : public libtest::LibraryTest {
public:
    ScriptedSession() {
        zsim::fuzz::StateFolder::instance();
        m_hand = BootAndOpen(1);
        if (m_hand != 0) std::abort();
    }
    ~ScriptedSession() override {
        TearDown();
        zsim::fuzz::StateFolder::instance().clear();
    }
    int16_t hand() const { return m_hand; }
    libtest::ScriptedDevice& device() const { return libtest::Device(1); }

private:
    void TestBody() override {}
    int16_t m_hand = -1;
};

}  // namespace zkfuzz
