// Cards on a test bench: register access by interface register number and by bridge offset,
// host memory behind map registers, and the host's side of the interface sequences.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/card/card.h"
#include "sim/device/tests/host.h"

namespace zsim::test {

// Host memory reached through map registers: each register maps one 4 KiB bus page, from
// bus address 0x10000000 up, to a page of a host buffer.
class MapRegisters : public HostMemory {
public:
    static constexpr uint64_t kBase = 0x10000000, kPage = 4096;

    // Maps the buffer's pages to registers in the order given (register index per page).
    void map(uint8_t* buffer, size_t length, const std::vector<int>& registerOfPage) {
        for (size_t page = 0; page * kPage < length; ++page) m_pages[registerOfPage.at(page)] = buffer + page * kPage;
    }
    uint64_t bus(int reg, uint32_t offset = 0) const { return kBase + reg * kPage + offset; }

    bool read(uint64_t address, uint8_t* dst, size_t count) override { return access(address, dst, count, false); }
    bool write(uint64_t address, const uint8_t* src, size_t count) override {
        return access(address, const_cast<uint8_t*>(src), count, true);
    }

private:
    bool access(uint64_t address, uint8_t* data, size_t count, bool write) {
        while (count) {
            if (address < kBase) return false;
            auto it = m_pages.find(static_cast<int>((address - kBase) / kPage));
            if (it == m_pages.end()) return false;
            size_t in = (address - kBase) % kPage;
            size_t n = std::min<size_t>(count, kPage - in);
            if (write)
                std::copy_n(data, n, it->second + in);
            else
                std::copy_n(it->second + in, n, data);
            address += n, data += n, count -= n;
        }
        return true;
    }
    std::map<int, uint8_t*> m_pages;
};

template <class Set>
CardOptions options(Set set) {
    CardOptions o;
    set(o);
    return o;
}

inline DeviceDesc cardDevice(Connection connection, Model model = Model::Brava3) {
    DeviceDesc d;
    d.number = 1;
    d.connection = connection;
    d.model = model;
    return d;
}

// The host's side of the interface sequences (type query, reset handshakes, characters, block
// headers) as the card driver drives them, over interface registers however they are reached.
class InterfaceHost {
public:
    virtual ~InterfaceHost() = default;
    // Interface register i as the driver's port table places it.
    virtual uint8_t reg(int i) = 0;
    virtual void reg(int i, uint8_t v) = 0;

    uint8_t typeQuery() {
        reg(1, 0x80);
        reg(2, 0x55);
        reg(3, 0);
        uint8_t b = reg(2);
        reg(1, 0x10);
        return b;
    }

    // The reset's type query, readiness check and both handshakes, counted in polls.
    bool reset() {
        zeroReply = false;
        typeQuery();
        if (reg(1) & 0x08) reg(1, 0x01);
        if ((reg(1) & 0x46) != 0x40) return false;
        for (int budget = 20000;; --budget) {
            if (budget == 0) return false;
            uint8_t f = reg(1);
            if ((f & 0x40) && !(f & 0x08)) reg(0, 0x8D);
            while (reg(1) & 0x80) reg(8);
            if (f & 0x08) break;
        }
        reg(0, 0xBB);
        for (int budget = 2000;; --budget) {
            if (budget == 0) return false;
            reg(1, 0x10);
            uint8_t c = reg(1);
            if (c & 0x01) return true;
            if (c & 0x80) {
                zeroReply |= reg(8) == 0;
                reg(0, 0);
            }
        }
    }

    void send(const std::string& text) {
        for (char c : text) {
            ASSERT_TRUE(reg(1) & 0x40) << "output not ready before '" << c << "'";
            reg(0, static_cast<uint8_t>(c));
        }
    }
    std::string readAll() {
        std::string s;
        while (reg(1) & 0x80) s.push_back(static_cast<char>(reg(8) & 0x7F));
        return s;
    }

    // After the escape: type and area, then offset and length as variable-length numbers.
    BlockRequest header() {
        EXPECT_EQ(reg(1) & 0x81, 0x80);
        EXPECT_EQ(reg(8), 0x9B);
        BlockRequest r;
        uint8_t first = reg(8);
        r.type = first & 0x0F;
        r.area = (first >> 4) & 7;
        r.offset = number();
        r.length = number();
        return r;
    }

    bool zeroReply = false;

private:
    uint32_t number() {
        uint8_t b = reg(8);
        if (b < 0x80) return b;
        if (b < 0xC0) return (uint32_t{b & 0x3Fu} << 8) | reg(8);
        uint32_t v = (uint32_t{b & 0x3Fu} << 16) | (uint32_t{reg(8)} << 8);
        return v | reg(8);
    }
};

// A card on a test bench, reached through its register ranges directly.
class Rig : public InterfaceHost, private Card::LineListener {
public:
    explicit Rig(Connection connection, Model model = Model::Brava3, const CardOptions& options = {})
        : card(Card::create(cardDevice(connection, model), options)), connection(connection) {
        card->setHostMemory(&memory);
        card->setInterruptListener(this);
    }
    ~Rig() { card->setInterruptListener(nullptr); }

    using InterfaceHost::reg;
    uint8_t reg(int i) override { return static_cast<uint8_t>(card->read(rangeOf(i), offsetOf(i), 1)); }
    void reg(int i, uint8_t v) override { card->write(rangeOf(i), offsetOf(i), 1, v); }
    // Bridge registers: the AMCC operation range, the second PCI interface's one range.
    uint32_t in(uint32_t offset, int width = 1) { return card->read(0, offset, width); }
    void op(uint32_t offset, uint32_t v, int width = 1) { card->write(0, offset, width, v); }

    std::unique_ptr<Card> card;
    Connection connection;
    MapRegisters memory;
    std::vector<bool> lineChanges;

private:
    void lineChanged(bool level) override { lineChanges.push_back(level); }
    size_t rangeOf(int i) const {
        if (connection == Connection::AmccPci) return i == 15 ? 2 : 1;
        return 0;
    }
    uint32_t offsetOf(int i) const {
        switch (connection) {
        case Connection::Isa: return static_cast<uint32_t>(i);
        case Connection::AmccPci: return i == 15 ? 0 : 4 * i;
        default: return i == 15 ? 0x48 : 4 * i;
        }
    }
};

// Every test keeps the devices' state in a folder of its own.
using CardTest = StateDirTest;

}  // namespace zsim::test
