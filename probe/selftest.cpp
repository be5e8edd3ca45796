/*
 * Polls the device's self test, logs each fault it reports and gathers the faults for a later
 * summary. The first Step starts the test and later ones ask for its state; a fault goes through
 * Record, which writes a line, raises the caller's error count and passes the code to Tally. Tally
 * keeps records sorted by code and, within each, a limited list of parameter pairs, from which
 * WriteSelfTestSummary prints the totals.
 */
#include "probe/selftest.h"

#include "probe/selftest_decoder.h"

#include <algorithm>

namespace {

// The first word before the device has said anything.
constexpr int32_t kNoAnswer = -1000;
// Codes the statistics gather; higher ones are decoded but not gathered.
constexpr int32_t kFirstGathered = 1, kLastGathered = 254;
// The device answers 0 or 255 while it is still testing.
constexpr int32_t kStillRunning = 255;

}  // namespace

void SelfTestStatistics::Tally(int32_t code, uint16_t p1, uint16_t p2) {
    // Packs both parameters into one sortable number, p2 above p1: p1 = 0x0012 and p2 = 0x0003
    // give 0x00030012.
    const uint32_t key = uint32_t{p2} << 16 | p1;
    // Finds the code's record or the place where it belongs, so inserting there keeps the order
    // that the next search relies on.
    auto record = std::lower_bound(m_records.begin(), m_records.end(), code,
                                   [](const Record& r, int32_t c) { return r.code < c; });
    if (record == m_records.end() || record->code != code) {
        m_records.insert(record, Record{code, 1, {Pair{1, key}}});
        return;
    }
    // Counted even when the pair list is full and the new pair is dropped; the summary reports the
    // difference.
    ++record->total;
    auto pair = std::lower_bound(record->pairs.begin(), record->pairs.end(), key,
                                 [](const Pair& p, uint32_t k) { return p.key < k; });
    if (pair != record->pairs.end() && pair->key == key)
        ++pair->count;
    else if (record->pairs.size() < kMaxPairs)
        record->pairs.insert(pair, Pair{1, key});
}

bool SelfTest::Step(int32_t& step) {
    // The caller must set the count to 0 before a new test, as only that value starts one. A
    // failed start returns false, which ends the polling.
    if (step++ == 0) {
        const int16_t status = static_cast<int16_t>(ZkStartSelfTest(m_tester.m_hDevice));
        if (status != 0) m_tester.ReportError(L"Failed to start self-test", status);
        return status == 0;
    }
    int32_t result[3] = {kNoAnswer, 0, 0};
    const ZkStatus status = ZkCheckSelfTest(m_tester.m_hDevice, result);
    if (status != ZK_OK) {
        m_tester.ReportError(L"Failed to get self-test status", status);
        return false;
    }
    // A pass or a timeout ends the polling. A fault does not, so one self test can log several
    // lines.
    switch (result[0]) {
    case ZK_SELFTEST_TIMED_OUT: m_tester.ReportError(L"Timeout during self-test", 0); return false;
    case ZK_SELFTEST_PASSED: return false;
    case ZK_SELFTEST_RUNNING:
    case kStillRunning: return true;
    default:
        // The test goes on after a fault and may report more.
        Record(result[0] & 0xFFFF, static_cast<uint16_t>(result[1]), static_cast<uint16_t>(result[2]));
        return true;
    }
}

void SelfTest::Record(int32_t code, uint16_t p1, uint16_t p2) {
    if (ProbeLog* log = m_tester.m_pLog) {
        std::wstring prefix = FormatSafely(L"Pass %5d:", {log->m_nPasses});
        if (m_tester.m_bShowTime) {
            std::wstring stamp = FormatTimeStamp(m_tester.m_clock());
            // The next piece brings its own leading blank, so one left here would double it.
            if (!stamp.empty() && stamp.back() == L' ') stamp.pop_back();
            prefix += L" " + stamp;
        }
        prefix += L" Self test";
        const std::wstring message = DecodeSelfTestError(code, p1, p2, m_tester.m_nType, m_tester.m_nFirmware);
        log->AddLine(FormatSafely(L"%s %3d %s", {prefix, code, message}));
        // Counted only when a log is attached, together with the line just written.
        if (m_tester.m_pErrorCount != nullptr) ++*m_tester.m_pErrorCount;
    }
    // Outside the log check, so codes 1 to 254 reach the statistics even without a log.
    if (code >= kFirstGathered && code <= kLastGathered) m_statistics.Tally(code, p1, p2);
}

void WriteSelfTestSummary(const SelfTestStatistics& statistics, int32_t type, int32_t firmware, ProbeLog& log) {
    for (const SelfTestStatistics::Record& record : statistics.Records()) {
        std::wstring prefix = FormatSafely(L"Code %3d", {record.code});
        const int32_t instances = static_cast<int32_t>(record.pairs.size());
        // With several pairs the code and total get a line of their own and blanks replace the
        // prefix below it; a single pair keeps everything on one line.
        if (instances >= 2) {
            log.AddLine(FormatSafely(L"%s occured %d times in %d instances...", {prefix, record.total, instances}));
            prefix = std::wstring(7, L' ');
        }
        int32_t listed = 0;
        for (const SelfTestStatistics::Pair& pair : record.pairs) {
            const std::wstring message = DecodeSelfTestError(record.code, pair.P1(), pair.P2(), type, firmware);
            log.AddLine(FormatSafely(L"%s: %3d times: %s", {prefix, pair.count, message}));
            listed += pair.count;
        }
        // With a total of 12 and listed pairs adding up to 9, this reports 3 more whose parameters
        // were not kept.
        if (record.total > listed)
            log.AddLine(
                FormatSafely(L"...%d similar code %d errors were recorded.", {record.total - listed, record.code}));
    }
}

// Leaves the statistics as they are, so a later summary includes these faults again unless they
// are cleared.
void SelfTest::Summarise() const {
    if (m_tester.m_pLog != nullptr)
        WriteSelfTestSummary(m_statistics, m_tester.m_nType, m_tester.m_nFirmware, *m_tester.m_pLog);
}
