// The resident command interpreter at the byte interface: exact replies, ERR, CLIST, KILL.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

struct ReplyCase {
    Model model;
    int subType;
    const char* sent;
    const char* replies;
};

std::ostream& operator<<(std::ostream& os, const ReplyCase& c) {
    return os << profileFor(c.model, c.subType).name << " \"" << c.sent << "\"";
}

class Replies : public StateDirTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, ExactReplyText) {
    Device d(desc(GetParam().model, GetParam().subType));
    Host host;
    EXPECT_EQ(host.send(d, GetParam().sent), GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(
    PerModel, Replies,
    ::testing::Values(
        // Identity: firmware code + 1 on models 7 and above, monitor revision on 5 and above.
        ReplyCase{Model::Brava3, 0, ";INFO,S,36;", "5\r"}, ReplyCase{Model::Brava3, 1, ";INFO,S,36;", "6\r"},
        ReplyCase{Model::Lumo4, 0, ";INFO,S,36;", "7\r"}, ReplyCase{Model::Lumo3, 0, ";INFO,S,36;ERR;", "254 2\r"},
        ReplyCase{Model::Brava2, 0, "INFO,S,28;", "12\r"}, ReplyCase{Model::Brava3, 1, "INFO,S,28;", "33\r"},
        ReplyCase{Model::Lumo2, 0, "INFO,S,28;ERR;", "254 2\r"},
        // Channel limits and the switch word.
        ReplyCase{Model::Brava3, 0, ";INFO,S,21;;INFO,S,22;;INFO,S,41;", "16\r4\r4\r"},
        ReplyCase{Model::Lumo1, 0, ";INFO,S,21;INFO,S,40;", "40\r33026\r"},
        ReplyCase{Model::Std, 0, ";INFO,S,21;ERR;", "255 0\r"},
        // Memory: top and base on the standard model, the size on the others.
        ReplyCase{Model::Std, 0, "MEMTOP;", "57344 512\r"}, ReplyCase{Model::Plus, 0, "MEMTOP,?;", "262144\r"},
        ReplyCase{Model::Brava3, 0, "memtop,?;", "33554432\r"}, ReplyCase{Model::Lumo4, 0, "MEMTOP,X;ERR;", "254 1\r"},
        // The monitor's CLIST of a new device: no loaded commands, RESET, the end line.
        ReplyCase{Model::Lumo2, 0, ";CLIST;", "RESET 3.25\r \r"},
        ReplyCase{Model::Std, 0, ";CLIST;", "RESET 2.25\r \r"},
        // Gain mode query and top-box queries.
        ReplyCase{Model::Lumo2, 0, "GAIN,M,1;", "2048\r"},
        ReplyCase{Model::Brava3, 0, "CONFIG,T,1;CONFIG,T,6;", "0 0 0 0 0\r0 0 0 0 0\r"},
        ReplyCase{Model::Brava3, 0, "CONFIG,T,7;ERR;", "254 2\r"},
        // What the monitor tells about the box (monitor.h).
        ReplyCase{Model::Plus, 0, "INFO,S,32;INFO,S,18;INFO,S,19;INFO,S,20;", "0\r16\r1\r1\r"},
        ReplyCase{Model::Brava1, 0, "INFO,S,42;INFO,S,43;INFO,S,44;", "-1985229329\r19088743\r0\r"},
        ReplyCase{Model::Lumo2, 0, "INFO,S,27;INFO,S,26;INFO,S,31;ERR;", "4404\r4\r254 2\r"},
        ReplyCase{Model::Brava2, 0, "INFO,S,31;INFO,S,37;", "38\r0\r"},
        ReplyCase{Model::Brava3, 1, "INFO,S,38;", "33620741\r"},
        ReplyCase{Model::Plus, 0, "MEMTOP,D;", "262144 262144 0\r"},
        ReplyCase{Model::Brava3, 0, "MEMTOP,D;", "33554432 1073741824 0\r"},
        ReplyCase{Model::Lumo4, 0, "MEMTOP,D;MEMTOP,E;ERR;", "16777216 33554432 0\r254 1\r"},
        ReplyCase{Model::Lumo2, 0, "CONFIG,S?;", "0\r"}, ReplyCase{Model::Lumo1, 0, "CONFIG,S?;ERR;", "254 1\r"},
        ReplyCase{Model::Brava1, 0, "ROM,F,V;", "3 12 2 7\r"}, ReplyCase{Model::Lumo1, 0, "ROM,F,V;ERR;", "255 0\r"},
        ReplyCase{Model::Brava1, 0, "GAIN,N,0;DGAIN,N,0;DGAIN,N,9;ERR;", "4\r0\r254 2\r"},
        ReplyCase{Model::Plus, 0, "CONFIG,RC,0,10,0;ERR;", "253 3\r"},
        ReplyCase{Model::Std, 0, "ADCBST,Z;ERR;", "255 0\r"}));

class Description : public StateDirTest {};

TEST_F(Description, TopBoxesAnswerConfigTWithTheModelsKindOffset) {
    DeviceDesc lumo = desc(Model::Lumo3);
    lumo.topBoxes = {{1, {{"kind", "20"}}}, {4, {{"kind", "0x11"}, {"revision", "2"}, {"serial", "77"}}}};
    Device d(lumo);
    Host host;
    EXPECT_EQ(host.send(d, "CONFIG,T,1;CONFIG,T,2;CONFIG,T,4;"), "84 0 1001 0 0\r0 0 0 0 0\r81 2 77 0 0\r");
}

TEST_F(Description, UnusableLinesAreRefused) {
    auto refused = [](DeviceDesc dd) { EXPECT_THROW(Device{dd}, std::invalid_argument); };
    DeviceDesc dd = desc(Model::Brava3);
    dd.topBoxes = {{1, {{"kind", "analogue"}}}};
    refused(dd);
    dd.topBoxes = {{2, {{"colour", "1"}}}};
    refused(dd);
    dd.topBoxes = {{7, {}}};
    refused(dd);
    // A sub-type without a profile of its own is the base model, as the description reads it.
    EXPECT_EQ(Device(desc(Model::Lumo3, 255)).profile().name, "LumoZelk-3");
    dd = desc(Model::Brava3);
    dd.faults = {{"transfer-short", {{"bytes", "lots"}}}};
    refused(dd);
}

class Interpreter : public StateDirTest {
protected:
    Device d{desc(Model::Brava3)};
    Host host;
};

TEST_F(Interpreter, CommandsSplitAcrossStringsAndSeveralPerString) {
    EXPECT_EQ(host.send(d, "INF"), "");
    EXPECT_EQ(host.send(d, "O,S,"), "");
    EXPECT_EQ(host.send(d, "36;INFO,S,21;ERR"), "5\r16\r");
    EXPECT_EQ(host.send(d, ";"), "0 0\r");
    // A leading ";" ends an unfinished command: the fragment is unknown, and reported once.
    EXPECT_EQ(host.send(d, "CLI"), "");
    EXPECT_EQ(host.send(d, ";ERR;ERR;"), "255 0\r0 0\r");
}

TEST_F(Interpreter, NamesIgnoreCaseParametersTakeDecimalAndHexAndBlanks) {
    EXPECT_EQ(host.send(d, "info,s,$24;"), "5\r");
    EXPECT_EQ(host.send(d, " InFo , S , 36 ;"), "5\r");
    EXPECT_EQ(host.send(d, "INFO,S,+21;\r\n;ERR;"), "16\r0 0\r");
}

TEST_F(Interpreter, ErrReportsTheFirstErrorSinceTheLastErrThenClears) {
    EXPECT_EQ(host.send(d, "ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d, "NOSUCH;INFO,S,99;ERR;"), "255 0\r");
    EXPECT_EQ(host.send(d, "INFO,S,99;NOSUCH;ERR;ERR;"), "254 2\r0 0\r");
    EXPECT_EQ(host.send(d, "TOHOST,$100;ERR;"), "254 2\r");
}

TEST_F(Interpreter, BareKnownCommandPrintsNothingUnknownGives255) {
    // The presence check of a load: the bare name, then ";ERR;".
    EXPECT_EQ(host.send(d, "KILL"), "");
    EXPECT_EQ(host.send(d, ";ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d, "TOHOST;ERR;"), "254 1\r");
    EXPECT_EQ(host.send(d, "ADCMEM;ERR;"), "255 0\r");
    EXPECT_EQ(host.send(d, ";;; ;ERR;"), "0 0\r");
}

TEST_F(Interpreter, OverlongCommandIsRefusedAndTheNextOneRuns) {
    std::string longText(300, 'A');
    EXPECT_EQ(d.write(longText), longText.size());
    EXPECT_EQ(host.send(d, ";ERR;INFO,S,36;"), "254 0\r5\r");
}

TEST_F(Interpreter, ControlCharactersInsideACommandAreDroppedAndDoNotCountToItsLength) {
    struct Case {
        std::string sent;
        const char* replies;
    };
    const std::string name = "INFO,S,36";  // 9 characters
    const Case cases[] = {
        {"IN\tFO,S\r,3\x01" "6\n;", "5\r"},
        {name + std::string(246, ' ') + ";ERR;", "5\r0 0\r"},  // 255 characters, the most a command holds
        {name + std::string(247, ' ') + ";ERR;", "254 0\r"},
        {name + std::string(246, ' ') + std::string(40, '\t') + ";ERR;", "5\r0 0\r"},
    };
    for (const Case& c : cases) EXPECT_EQ(host.send(d, c.sent), c.replies) << c.sent.size() << " characters sent";
    // Split between writes, a command is collected as one.
    EXPECT_EQ(host.send(d, "INFO\t,"), "");
    EXPECT_EQ(host.send(d, std::string(200, ' ')), "");
    EXPECT_EQ(host.send(d, "S," + std::string(50, ' ')), "");
    EXPECT_EQ(host.send(d, "36;ERR;"), "254 0\r");
}

// A transport that holds the device's lock is told of news by takeNewsLocked(), and the
// listener is not called for what it did.
TEST_F(Interpreter, NewsUnderATransportsHoldGoesToTheTransport) {
    int calls = 0;
    d.setOutputListener([&] { ++calls; });
    auto bytes = [](const char* text) { return reinterpret_cast<const uint8_t*>(text); };
    {
        std::lock_guard lock(d.lock());
        EXPECT_EQ(d.writeLocked(bytes("KILL;"), 5), 5u);
        EXPECT_FALSE(d.takeNewsLocked());  // no reply
        EXPECT_EQ(d.writeLocked(bytes("ERR;"), 4), 4u);
        EXPECT_TRUE(d.takeNewsLocked());
        EXPECT_FALSE(d.takeNewsLocked());  // told once
        uint8_t out[8];
        EXPECT_EQ(d.readCharsLocked(out, 2), 2u);
        EXPECT_TRUE(d.takeNewsLocked());  // the rest of the reply still waits
        EXPECT_EQ(d.readCharsLocked(out + 2, sizeof out - 2), 2u);
        EXPECT_FALSE(d.takeNewsLocked());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "0 0\r");
    }
    EXPECT_EQ(calls, 0);
    d.write("ERR;");
    EXPECT_EQ(calls, 1);
    std::lock_guard lock(d.lock());
    EXPECT_FALSE(d.takeNewsLocked());  // the listener had it
}

// A lone character under a transport's hold tells the news that waits, as any write does (a
// reply not yet read, a block asked for and not yet taken), and waits in the input behind
// whatever holds the interpreter.
TEST_F(Interpreter, ALoneCharacterUnderAHoldTellsWhatWaits) {
    std::string clists;
    for (int i = 0; i < 340; ++i) clists += "CLIST;";
    struct Case {
        std::string before;
        bool news;
        size_t kept;
    };
    const Case cases[] = {
        {"", false, 0},
        {"INFO,S,3", false, 0},
        {"ERR;", true, 0},
        {"TOHOST,0,16,0;", true, 1},
        // 316 replies fill the output: the other 24 commands wait, and the character behind them.
        {clists, true, 24 * 6 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before.size() << " characters before");
        Device one(desc(Model::Brava3));
        for (size_t taken = 0; taken < c.before.size();)
            taken += one.write(reinterpret_cast<const uint8_t*>(c.before.data()) + taken, c.before.size() - taken);
        std::lock_guard lock(one.lock());
        const uint8_t b = 'E';
        EXPECT_EQ(one.writeLocked(&b, 1), 1u);
        EXPECT_EQ(one.takeNewsLocked(), c.news);
        EXPECT_EQ(one.inputSpaceLocked(), 1024 - c.kept);
    }
}

// A card hands the device one character at a time, a USB transport whole strings: the replies
// and the blocks are the same, whether the host reads between the characters or only at the
// end (the characters then wait behind a block or a reply).
TEST_F(Interpreter, TextGivesTheSameRepliesWholeOrOneCharacterAtATime) {
    struct Case {
        std::string sent;
        const char* replies;
        size_t blocks;
    };
    const Case cases[] = {
        {"INFO,S,36;ERR;", "5\r0 0\r", 0},
        // 7-bit: a character with the top bit set is the one without it, a separator too.
        {"\xC9NFO,S,36\xBB" "ERR\xBB", "5\r0 0\r", 0},
        {"TOHOST,0,16,0;INFO,S,36;ERR;", "5\r0 0\r", 1},
        {"TOZELK,0,16,0;TOHOST,0,16,0;ERR;", "0 0\r", 2},
        {std::string(300, 'A') + ";ERR;INFO,S,36;", "254 0\r5\r", 0},
        {"CLI;ERR;KILL;ERR;", "255 0\r0 0\r", 0},
        // The same text again, and again after others: each time as the first.
        {"INFO,S,36;info,s,36;INFO,S,36;INFO,S,21;INFO,S,36;ERR;", "5\r5\r5\r16\r5\r0 0\r", 0},
        {"TOHOST,0,16,0;TOHOST,0,16,0;TOHOST,0,16,0,1;ERR;TOHOST,0,16,0;ERR;", "254 4\r0 0\r", 3},
        {"NOSUCH;ERR;NOSUCH;ERR;INFO,S,99;INFO,S,99;ERR;", "255 0\r255 0\r254 2\r", 0},
        {"INFO,S,99;ERR;INFO,S,99;ERR;INFO,S,$24;INFO,S,$24;INFO,S,$2G;ERR;", "254 2\r254 2\r5\r5\r254 2\r", 0},
    };
    enum class Read { Whole, EachCharacter, AtTheEnd };
    for (const Case& c : cases) {
        for (Read read : {Read::Whole, Read::EachCharacter, Read::AtTheEnd}) {
            SCOPED_TRACE(::testing::Message() << c.sent.size() << " characters, read " << static_cast<int>(read));
            Device one(desc(Model::Brava3));
            Host h;
            h.areas[0].assign(16, 0x5A);
            std::string replies;
            if (read == Read::Whole) {
                replies = h.send(one, c.sent);
            } else {
                for (char ch : c.sent) {
                    const auto b = static_cast<uint8_t>(ch);
                    EXPECT_EQ(one.write(&b, 1), 1u);
                    if (read == Read::EachCharacter) replies += h.pump(one);
                }
                replies += h.pump(one);
            }
            EXPECT_EQ(replies, c.replies);
            EXPECT_EQ(h.requests.size(), c.blocks);
            for (const BlockRequest& r : h.requests) EXPECT_EQ(r.length, 16u);
        }
    }
}

// A command's text seen before is checked against the faults as it comes, each time.
TEST_F(Interpreter, ARepeatedCommandMeetsTheFaultsOfItsTime) {
    EXPECT_EQ(host.send(d, "INFO,S,36;ERR;"), "5\r0 0\r");
    d.setFault({"err-on-command", {{"command", "INFO"}, {"code", "253"}, {"detail", "16"}}});
    EXPECT_EQ(host.send(d, "INFO,S,36;ERR;"), "253 16\r");
    d.clearFault("err-on-command");
    d.setFault({"no-reply", {{"command", "INFO"}}});
    EXPECT_EQ(host.send(d, "INFO,S,36;ERR;"), "0 0\r");
    d.clearFault("no-reply");
    EXPECT_EQ(host.send(d, "INFO,S,36;ERR;"), "5\r0 0\r");
}

// Characters a card hands over one at a time while a block waits go to the input buffer, as
// a string would, and are interpreted once the block has ended.
TEST_F(Interpreter, CharactersOneAtATimeWaitInTheInputBehindABlock) {
    host.areas[0].assign(16, 0);
    EXPECT_EQ(d.write("TOHOST,0,16,0;"), 14u);
    ASSERT_TRUE(d.requestWaiting());
    const std::string next = "INFO,S,36;ERR;";
    {
        std::lock_guard lock(d.lock());
        for (char ch : next) {
            const auto b = static_cast<uint8_t>(ch);
            EXPECT_EQ(d.writeLocked(&b, 1), 1u);
        }
        EXPECT_EQ(d.inputSpaceLocked(), 1024 - next.size());
    }
    EXPECT_EQ(host.pump(d), "5\r0 0\r");
    EXPECT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(d.inputSpace(), 1024u);
}

TEST_F(Interpreter, RepliesEndInCarriageReturnOnly) {
    std::string all = host.send(d, ";CLIST;ERR;INFO,S,36;MEMTOP;");
    EXPECT_EQ(all.find('\n'), std::string::npos);
    EXPECT_EQ(all.back(), '\r');
}

TEST_F(Interpreter, ResetDropsUnfinishedTextAndThePendingError) {
    EXPECT_EQ(host.send(d, "NOSUCH;INFO,S,3"), "");
    d.reset();
    EXPECT_EQ(host.send(d, "6;ERR;"), "255 0\r");  // "6" alone is no command
    EXPECT_EQ(host.send(d, "ERR;"), "0 0\r");
}

TEST_F(Interpreter, InputWaitsWhileRepliesAreUnreadAndNothingIsLost) {
    std::string many;
    for (int i = 0; i < 200; ++i) many += "CLIST;";
    size_t taken = 0;
    std::string replies;
    while (taken < many.size()) {
        size_t n = d.write(reinterpret_cast<const uint8_t*>(many.data()) + taken, many.size() - taken);
        taken += n;
        replies += d.readAll();
    }
    replies += d.readAll();
    std::string one = "RESET 7.31\r \r";
    ASSERT_EQ(replies.size(), one.size() * 200);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(replies.substr(i * one.size(), one.size()), one);
}

TEST_F(Interpreter, ListenerHearsOfReplies) {
    int calls = 0;
    d.setOutputListener([&] {
        ++calls;
        EXPECT_GT(d.charsWaiting(), 0u);  // the lock is not held while it runs
    });
    d.write("ERR;");
    EXPECT_EQ(calls, 1);
    d.write("KILL;");
    EXPECT_EQ(calls, 2);  // still unread replies
    d.readAll();
    d.write("KILL;");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zsim::test
