// The Self test of the test bar: starts the device's built-in self test, polls it once per
// tick until the device says it is done, writes each fault it reports as one counted line and
// gathers the faults into statistics that are written when testing stops.
#pragma once

#include "probe/tester.h"

#include <cstdint>
#include <string>
#include <vector>

// The faults seen since Clear All: per code, how often it came and with which parameters.
class SelfTestStatistics {
public:
    // A record keeps this many distinct parameter pairs; later ones only add to its total.
    static constexpr size_t kMaxPairs = 30;

    struct Pair {
        int32_t count;
        uint32_t key;  // P2 x 65536 + P1
        uint16_t P1() const { return static_cast<uint16_t>(key); }
        uint16_t P2() const { return static_cast<uint16_t>(key >> 16); }
    };
    struct Record {
        int32_t code;
        int32_t total;
        std::vector<Pair> pairs;  // by key
    };

    void Tally(int32_t code, uint16_t p1, uint16_t p2);
    void Clear() { m_records.clear(); }
    // By code.
    const std::vector<Record>& Records() const { return m_records; }

private:
    std::vector<Record> m_records;
};

// Per code in code order: how often it came and in how many instances (when more than one),
// each instance decoded for the model with its count, and how many more came than are listed.
void WriteSelfTestSummary(const SelfTestStatistics& statistics, int32_t type, int32_t firmware, ProbeLog& log);

class SelfTest {
public:
    explicit SelfTest(CZelkTester& tester) : m_tester(tester) {}

    // One tick: the first (step 0) starts the self test, later ones poll it. True while it
    // goes on; every call counts `step` up.
    bool Step(int32_t& step);
    // The statistics into the tester's log, decoded for the tester's model; nothing without a
    // log.
    void Summarise() const;
    void ClearStatistics() { m_statistics.Clear(); }
    const SelfTestStatistics& Statistics() const { return m_statistics; }

private:
    // The fault's line, counted, and its place in the statistics.
    void Record(int32_t code, uint16_t p1, uint16_t p2);

    CZelkTester& m_tester;
    SelfTestStatistics m_statistics;
};
