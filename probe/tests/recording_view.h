// A runner view that keeps what the test bar, the status bar, the timer and the sleep
// inhibitor were told, for tests that drive the runner's ticks by hand.
#pragma once

#include "probe/runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Stands in for the window while a runner is driven by hand: writes land in public maps and
// vectors that a test reads back after its ticks. Nothing is drawn, timed or slept here, so a test
// sees exactly what the runner asked for and in which order. Maps keep the latest text per id,
// while the vectors keep the sequence.
class RecordingView : public RunnerView {
public:
    void SetMarker(int controlId) override {
        marker = controlId;
        // -1 takes the marker away, so it shows in marker but leaves no entry in the history.
        if (controlId != -1) markers.push_back(controlId);
    }
    int32_t ShownNumber(int controlId) const override {
        auto it = texts.find(controlId);
        // A missing or empty text reads as 0; other text must start with a number, or std::stoi
        // throws.
        return it == texts.end() || it->second.empty() ? 0 : std::stoi(it->second);
    }
    void SetItemText(int controlId, const std::wstring& text) override {
        texts[controlId] = text;
        ++writes[controlId];
    }
    void SetPaneText(int pane, const std::wstring& text) override { panes[pane] = text; }
    unsigned SetTimer(int id, int milliseconds) override {
        // 0 is the refusal a runner must notice; timerSet then stays as it was.
        if (refuseTimer) return 0;
        EXPECT_EQ(milliseconds, 20);
        timerSet = true;
        return static_cast<unsigned>(id);
    }
    void KillTimer(int) override { timerSet = false; }
    void SetExecutionState(uint32_t flags) override { executionStates.push_back(flags); }
    void Pause(int milliseconds) override { pauses.push_back(milliseconds); }

    std::wstring Text(int id) const {
        auto it = texts.find(id);
        return it == texts.end() ? std::wstring() : it->second;
    }

    bool refuseTimer = false;
    bool timerSet = false;
    int marker = -1;
    std::vector<int> markers;
    std::map<int, std::wstring> texts;
    std::map<int, int> writes;
    std::map<int, std::wstring> panes;
    std::vector<uint32_t> executionStates;
    std::vector<int> pauses;
};
