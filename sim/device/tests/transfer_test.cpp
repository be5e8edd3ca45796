// Block transfers: one request per command with the right header, the bytes moved, CLOAD,
// the EEPROM images and packets (kept across a restart).
#include <gtest/gtest.h>

#include <numeric>

#include "sim/device/command_file.h"
#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RequestHeader, EncodesTypeAreaAndVariableLengthNumbers) {
    // The area is the high half of the first byte and the type the low half, so type 8 in area 3
    // gives 0x38. A number below 0x80 takes one byte, one up to 0x3FFF two bytes led by 0x80, a
    // larger one three led by 0xC0: 300 is 0x12C and becomes 0x81 0x2C. An offset of 63 takes the
    // two-byte form, while a length of 63 stays one byte.
    struct Case {
        BlockRequest request;
        Bytes header;
    } cases[] = {
        {{8, 3, 0, 64}, {0x38, 0x00, 0x40}},
        {{9, 3, 0x100, 0x10000}, {0x39, 0x81, 0x00, 0xC1, 0x00, 0x00}},
        {{9, 0, 0, 300}, {0x09, 0x00, 0x81, 0x2C}},
        {{8, 7, 127, 0x3FFF}, {0x78, 0x7F, 0xBF, 0xFF}},
        {{8, 0, 0x4000, 0x3FFFFF}, {0x08, 0xC0, 0x40, 0x00, 0xFF, 0xFF, 0xFF}},
        {{8, 0, 63, 63}, {0x08, 0x80, 0x3F, 0x3F}},  // never "?" as the second byte
    };
    for (const auto& c : cases) EXPECT_EQ(c.request.header(), c.header);
}

class Transfers : public StateDirTest {
protected:
    Device d{desc(Model::Brava3)};
    Host host;
};

TEST_F(Transfers, ToHostIsOneRequestOverTheWholeLengthAndMovesTheMemory) {
    Bytes pattern(0x100);
    // Each byte equals its offset, and the area is filled with 0xEE beforehand, so a shifted or
    // unmoved byte shows.
    std::iota(pattern.begin(), pattern.end(), 0);
    d.setMemory(0x2000, pattern);
    host.areas[0].assign(0x100, 0xEE);
    EXPECT_EQ(host.send(d, "TOHOST,$2000,$100,0;"), "");
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.headers[0], (Bytes{0x08, 0x00, 0x81, 0x00}));
    EXPECT_EQ(host.areas[0], pattern);
    EXPECT_EQ(host.send(d, ";ERR;"), "0 0\r");
}

TEST_F(Transfers, ToZelkWritesTheMemoryAtTheAreaOffset) {
    host.areas[0].assign(3000, 0);
    // The factor 7 is odd, so the values repeat only after 256 bytes and a block taken from a
    // slightly wrong offset does not match.
    for (size_t i = 0; i < 3000; ++i) host.areas[0][i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(host.send(d, ";TOZELK,$10,$3E8,$7D0;ERR;"), "0 0\r");
    ASSERT_EQ(host.requests.size(), 1u);
    // Offset 2000 is 0x7D0, sent as 0x87 0xD0; length 1000 is 0x3E8, sent as 0x83 0xE8. The block
    // thus covers the last 1000 of the area's 3000 bytes.
    EXPECT_EQ(host.headers[0], (Bytes{0x09, 0x87, 0xD0, 0x83, 0xE8}));
    EXPECT_EQ(d.memory(0x10, 1000), Bytes(host.areas[0].begin() + 2000, host.areas[0].end()));
}

TEST_F(Transfers, ReplyAfterTheBlockWaitsUntilTheBlockEnds) {
    // Both commands arrive in one write, but ERR is held back until the block's last byte has
    // moved; finish() then lets the interpreter go on with it.
    d.write("TOHOST,0,10,0;ERR;");
    auto r = d.takeRequest();
    ASSERT_TRUE(r);
    EXPECT_EQ(d.charsWaiting(), 0u);
    uint8_t buf[10];
    EXPECT_EQ(d.blockRead(buf, 4), 4u);
    EXPECT_EQ(d.charsWaiting(), 0u);
    EXPECT_EQ(d.blockRead(buf, 10), 6u);  // never past the block's end
    EXPECT_FALSE(d.blockRunning());
    EXPECT_EQ(d.readAll(), "0 0\r");
}

TEST_F(Transfers, RangeErrorsGiveNoRequest) {
    uint32_t top = d.profile().memorySize;
    // The range runs 4 bytes past the end of memory; 254 is the bad parameter error and 2 the
    // parameter's place.
    EXPECT_EQ(host.send(d, "TOHOST," + std::to_string(top - 4) + ",8,0;ERR;"), "254 2\r");
    // $400000 is one more than the largest length accepted, 0x3FFFFF.
    EXPECT_EQ(host.send(d, "TOZELK,0,$400000,0;ERR;"), "254 2\r");
    // A length of 0 is accepted and ends without a block.
    EXPECT_EQ(host.send(d, "TOHOST,0,0,0;ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d, "TOHOST,0,4,0,1;ERR;"), "254 4\r");
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(Transfers, AbortedBlockReportsAndTheDeviceGoesOn) {
    host.areas[0].assign(8, 0);  // too small: the host aborts the request
    // ERR already waits behind the block; the abort sets error 252 2 and then lets the interpreter
    // run it. Reading the error clears it, hence 0 0 from the next ERR.
    EXPECT_EQ(host.send(d, "TOHOST,0,16,0;ERR;"), "252 2\r");
    EXPECT_EQ(host.send(d, "ERR;"), "0 0\r");
}

// A transport that holds the device's lock aborts the block under it: the device's reply is
// news for the transport, not a call of the listener; with no block running nothing changes.
TEST_F(Transfers, AbortUnderATransportsHoldLeavesTheReplyToTheTransport) {
    int calls = 0;
    d.setOutputListener([&] { ++calls; });
    d.write("TOHOST,0,16,0;ERR;");
    ASSERT_TRUE(d.takeRequest());
    const int before = calls;
    {
        std::lock_guard lock(d.lock());
        EXPECT_EQ(d.blockRemainingLocked(), 16u);
        d.abortBlockLocked();
        EXPECT_TRUE(d.takeNewsLocked());
        // No block is left, so this second abort sets no error and raises no news.
        d.abortBlockLocked();
        EXPECT_FALSE(d.takeNewsLocked());
    }
    EXPECT_EQ(calls, before);
    EXPECT_FALSE(d.blockRunning());
    EXPECT_EQ(d.readAll(), "252 2\r");
}

TEST_F(Transfers, CloadLoadsTheCommandWhichThenAppearsInClist) {
    Bytes file = makeCommandFile({"ADCMEM", "2.31", "ADCMEM"});
    // The header of the command file stays on the host; only the code after it goes to the device.
    host.areas[0].assign(file.begin() + kCommandHeaderSize, file.end());
    EXPECT_EQ(host.send(d, "ADCMEM;ERR;"), "255 0\r");
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "CLOAD,0,$%zX;", host.areas[0].size());
    EXPECT_EQ(host.send(d, cmd), "");
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_TRUE(host.requests[0].toDevice());
    EXPECT_EQ(host.requests[0].length, host.areas[0].size());
    EXPECT_EQ(host.send(d, ";ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d, "adcmem;ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d, ";CLIST;"), "ADCMEM 2.31\rRESET 7.31\r \r");
    // KILL removes every loaded command.
    EXPECT_EQ(host.send(d, "KILL;ADCMEM;ERR;"), "255 0\r");
    EXPECT_EQ(host.send(d, ";CLIST;"), "RESET 7.31\r \r");
}

TEST_F(Transfers, CloadOfBadCodeGivesAFormatError) {
    // The bytes move in full and the code is refused when it is loaded, so the error is 253 and
    // not the 254 of a bad parameter. The length of 0 further down fails earlier, since CLOAD
    // takes 1 to 4096.
    for (std::string code : {"ZKCMD ADCMEM 2.31 NOSUCH", "ZKCMD ADCMEM 2x ADCMEM", "garbage", "ZKCMD A 1.0 ADCMEM X"}) {
        host.areas[0].assign(code.begin(), code.end());
        EXPECT_EQ(host.send(d, "CLOAD,0," + std::to_string(code.size()) + ";ERR;"), "253 1\r") << code;
    }
    EXPECT_EQ(host.send(d, "CLOAD,0,0;ERR;"), "254 2\r");
    EXPECT_EQ(host.send(d, ";CLIST;"), "RESET 7.31\r \r");
}

TEST_F(Transfers, EepromImagesReadBackByteExactAfterARestart) {
    DeviceDesc withBox = desc(Model::Brava3);
    withBox.topBoxes.push_back({2, {{"kind", "20"}, {"revision", "3"}, {"serial", "4711"}}});
    Bytes image(256);
    // The image begins with 255 and not with 'Z': an image of the right size comes back as it was
    // written, whatever its header.
    for (int i = 0; i < 256; ++i) image[i] = static_cast<uint8_t>(255 - i);
    {
        Device first(withBox);
        host.areas[0] = image;
        EXPECT_EQ(host.send(first, "CONFIG,WT,0,2,0,256;ERR;"), "0 0\r");
        EXPECT_EQ(host.send(first, "CONFIG,WT,0,3,0,256;ERR;"), "253 4\r");  // no box 3
    }
    Device again(withBox);  // a new process sees the same state folder
    host.areas[0].assign(256, 0);
    EXPECT_EQ(host.send(again, "CONFIG,RT,0,2,0,256;ERR;"), "0 0\r");
    EXPECT_EQ(host.areas[0], image);
    // Revision 3 and serial 4711 still come from the description, though the box's image has been
    // overwritten.
    EXPECT_EQ(host.send(again, "CONFIG,T,2;"), "36 3 4711 0 0\r");
    EXPECT_EQ(host.requests.back().header(), (Bytes{0x08, 0x00, 0x81, 0x00}));
}

TEST_F(Transfers, NewDeviceImageHasAHeaderAndNoRecords) {
    host.areas[0].assign(256, 0);
    EXPECT_EQ(host.send(d, "CONFIG,RT,0,0,0,256;ERR;"), "0 0\r");
    EXPECT_EQ(host.areas[0][0], 'Z');
    EXPECT_EQ(host.areas[0][2], 7);  // the model code
    EXPECT_EQ(host.areas[0][6], 0);  // the record list ends at once
}

TEST_F(Transfers, PartialImageWriteKeepsTheRest) {
    host.areas[0] = {1, 2, 3};
    EXPECT_EQ(host.send(d, "CONFIG,WT,0,0,10,3;ERR;"), "0 0\r");
    auto image = d.eeprom(0);
    EXPECT_EQ(image[10], 1);
    EXPECT_EQ(image[12], 3);
    EXPECT_EQ(image[0], 'Z');
    // 200 + 57 is 257, one byte past the image, so the error names the length, parameter 5.
    EXPECT_EQ(host.send(d, "CONFIG,RT,0,0,200,57;ERR;"), "254 5\r");
}

// A new lumoZelk holds packet 2 (its converter's registers at their middle) and no other.
TEST_F(Transfers, LumoPacketsAreMissingUntilWrittenThenReadBack) {
    DeviceDesc lumo = desc(Model::Lumo1);
    {
        Device first(lumo);
        host.areas[0].assign(4, 0);
        EXPECT_EQ(host.send(first, "CONFIG,RC,0,4,2;ERR;"), "0 0\r");
        EXPECT_EQ(host.areas[0], (Bytes{4, 2, 128, 128}));
        host.areas[0].assign(4, 0);
        EXPECT_EQ(host.send(first, "CONFIG,RC,0,4,3;ERR;"), "253 3\r");
        host.areas[0] = {4, 3, 16, 128};
        EXPECT_EQ(host.send(first, "CONFIG,WB,0;ERR;"), "0 0\r");
        // The refused read of packet 3 made no request. The first byte of the packet written, 4,
        // tells how much is left, so the last request asks for 3 bytes from offset 1.
        ASSERT_EQ(host.requests.size(), 3u);  // packet 2 read, then the length byte and the rest
        EXPECT_EQ(host.requests[2].offset, 1u);
        EXPECT_EQ(host.requests[2].length, 3u);
        host.areas[0] = {4, 2, 16, 100};
        EXPECT_EQ(host.send(first, "CONFIG,WB,0;ERR;"), "0 0\r");
    }
    Device again(lumo);
    host.areas[0].assign(4, 0);
    EXPECT_EQ(host.send(again, "CONFIG,RC,0,4,3;ERR;"), "0 0\r");
    EXPECT_EQ(host.areas[0], (Bytes{4, 3, 16, 128}));
    EXPECT_EQ(host.send(again, "CONFIG,RC,0,4,2;ERR;"), "0 0\r");
    EXPECT_EQ(host.areas[0], (Bytes{4, 2, 16, 100})) << "the packet written replaces the one it was made with";
    EXPECT_EQ(host.send(d, "CONFIG,RC,0,4,2;ERR;"), "254 1\r");  // a BravaZelk-3 keeps no packets
}

TEST_F(Transfers, FlashSlotsAreKeptAcrossARestart) {
    EXPECT_TRUE(d.flashSlot(3).image.empty());
    ASSERT_TRUE(d.writeFlashSlot(3, {"Monitor 7.31", Bytes(1000, 0xA5)}));
    Device again(desc(Model::Brava3));
    Device::FlashSlot slot = again.flashSlot(3);
    EXPECT_EQ(slot.name, "Monitor 7.31");
    EXPECT_EQ(slot.image, Bytes(1000, 0xA5));
    ASSERT_TRUE(again.writeFlashSlot(3, {}));  // cleared
    // d sees the slot that the other device cleared, so it reads the shared folder and not a copy
    // of its own.
    EXPECT_TRUE(d.flashSlot(3).image.empty());
    EXPECT_THROW(d.flashSlot(16), std::out_of_range);
    EXPECT_THROW(d.writeFlashSlot(-1, {}), std::out_of_range);
    // A name of 20 characters leaves no room for the NUL in the 20-byte field, so 19 is the
    // longest.
    EXPECT_THROW(d.writeFlashSlot(0, {std::string(20, 'x'), {}}), std::out_of_range);
}

}  // namespace
}  // namespace zsim::test
