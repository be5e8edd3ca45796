/*
 * Keeps a 256-byte image per box and a list of short packets in memory, backed by files in the
 * store, and answers CONFIG commands on them. load() fills both from the store, or with defaults
 * where it gets nothing back. Reads copy from memory into a transfer's staging buffer. Writes
 * happen in the callback of a transfer to the device, which changes a copy, stores it and only
 * then replaces the member, so a failed store leaves memory as it was. config() returns true for a
 * command it recognises, even one that ends in an error.
 */
#include "sim/device/eeprom.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

namespace zsim {

namespace {

// Counts the length byte and the code too, so a packet holds at most 30 data bytes.
constexpr size_t kMaxPacket = 32;
constexpr size_t kEepromSize = 256;
constexpr size_t kMaxPacketsFile = 256 * kMaxPacket;  // one packet per code at most

std::string imageName(int box) { return "eeprom" + std::to_string(box) + ".bin"; }

// A new box: six header bytes (maker mark, model or kind, box), then no records.
std::array<uint8_t, 256> blankImage(int box, int id) {
    std::array<uint8_t, 256> image;
    image.fill(0xFF);
    image[0] = 'Z';
    image[1] = 'K';
    image[2] = static_cast<uint8_t>(id);
    image[3] = static_cast<uint8_t>(box);
    image[4] = 0;
    image[5] = 0;
    image[6] = 0;  // the record list ends at once
    return image;
}

std::string sizeProblem(size_t size, size_t wanted, const char* what) {
    return std::to_string(size) + " bytes, " + what + " has " + std::to_string(wanted);
}

// The stored packets: one after another, each beginning with its length, one per code.
std::optional<std::vector<std::vector<uint8_t>>> splitPackets(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> packets;
    std::set<uint8_t> codes;
    for (size_t pos = 0; pos < bytes.size();) {
        size_t len = bytes[pos];
        // The order of the tests matters: a length of at least 2 that fits in the file proves that
        // the code at pos + 1 exists before it is read. A length below 2 would also leave no room
        // for a code, and 0 would never advance pos. A repeated code refuses the whole list.
        if (len < 2 || len > kMaxPacket || pos + len > bytes.size() || !codes.insert(bytes[pos + 1]).second)
            return std::nullopt;
        packets.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(pos),
                             bytes.begin() + static_cast<ptrdiff_t>(pos + len));
        pos += len;
    }
    // An empty file gives an empty list, which is valid and differs from nullopt.
    return packets;
}

}  // namespace

Eeprom::Eeprom(const Profile& profile, const DeviceDesc& desc, const StoredImages& store, Interpreter& io,
               Transfers& transfers)
    : CommandSet(io), m_profile(profile), m_store(store), m_transfers(transfers) {
    m_boxes[0].present = true;
    for (const TopBoxDesc& b : desc.topBoxes) {
        // Box 0 is the main unit, marked present above, and the upper bound keeps the index inside
        // the seven entries of m_boxes.
        if (b.box < 1 || b.box > 6) throw std::invalid_argument("top box number must lie from 1 to 6");
        TopBoxIdentity identity = topBoxIdentity(b);
        m_boxes[b.box] = {true, identity.kind, identity.revision, identity.serial};
    }
}

void Eeprom::load() {
    auto eepromImage = [](const std::vector<uint8_t>& bytes) {
        return bytes.size() == kEepromSize ? std::string() : sizeProblem(bytes.size(), kEepromSize, "an EEPROM image");
    };
    for (int box = 0; box < 7; ++box) {
        // The blank stays in memory only; a file is first written by a WT. A box that is absent
        // gets an image too, with kind 0.
        m_images[box] = blankImage(box, box == 0 ? static_cast<int>(m_profile.model) : m_boxes[box].kind);
        if (auto stored = m_store.load(imageName(box), kEepromSize, eepromImage))
            std::copy(stored->begin(), stored->end(), m_images[box].begin());
    }
    if (!m_profile.eepromPackets) return;
    // A lumoZelk is made with packet 2, its converter's gain and offset registers, at their
    // middle, where its converter's words stand until INFO,T moves them.
    m_packets = {{4, 2, 128, 128}};
    auto packetList = [](const std::vector<uint8_t>& bytes) {
        return splitPackets(bytes) ? std::string() : std::string("not a list of EEPROM packets");
    };
    // The dereference relies on packetList having accepted the same bytes. A stored empty list
    // replaces the default packet as well.
    if (auto stored = m_store.load("packets.bin", kMaxPacketsFile, packetList)) m_packets = *splitPackets(*stored);
}

bool Eeprom::storeImage(int box, const std::array<uint8_t, 256>& image) {
    return m_store.store(imageName(box), std::vector<uint8_t>(image.begin(), image.end()));
}

bool Eeprom::storePackets(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> bytes;
    // No separators are needed, since each packet starts with its length: {4, 2, 128, 128} and {3,
    // 7, 1} become 4 2 128 128 3 7 1, which splitPackets cuts at 4.
    for (const auto& p : packets) bytes.insert(bytes.end(), p.begin(), p.end());
    return m_store.store("packets.bin", bytes);
}

bool Eeprom::config(const Command& c) {
    using Block = Transfers::Block;
    int64_t area, box, start, length, code;
    if (paramIs(c, 0, "T")) {
        if (!numberParam(c, 1, 1, 6, box)) return true;
        const TopBox& t = m_boxes[box];
        // An absent box is a normal answer here, whereas RT and WT fail on it.
        if (!t.present) {
            reply(c.name, "0 0 0 0 0");
            return true;
        }
        reply(c.name, std::to_string(t.kind + m_profile.topBoxKindOffset) + " " + std::to_string(t.revision) + " " +
                          std::to_string(t.serial) + " 0 0");
        return true;
    }
    bool read = paramIs(c, 0, "RT");
    // The length may run only to the end of the image, so a start of 250 allows 1 to 6 bytes and
    // neither copy below leaves the array.
    if (read || paramIs(c, 0, "WT")) {
        // CONFIG,RT|WT,area,box,start,length: bytes start.. of the box's image through the area.
        if (!numberParam(c, 1, 0, 7, area) || !numberParam(c, 2, 0, 6, box) || !numberParam(c, 3, 0, 255, start) ||
            !numberParam(c, 4, 1, 256 - start, length))
            return true;
        if (!m_boxes[box].present) {
            setError(err::kFailed, err::kFailedNoBox);
            return true;
        }
        int b = static_cast<int>(box);
        uint32_t s = static_cast<uint32_t>(start);
        if (read) {
            Block& blk = m_transfers.start(c.name, zhw::block::kToHost, static_cast<int>(area), 0,
                                           static_cast<uint32_t>(length), nullptr, nullptr);
            std::copy_n(m_images[b].begin() + s, length, blk.staging.begin());
        } else {
            // The callback runs once the bytes have come, so the box and start are captured by
            // value rather than from this call's locals.
            m_transfers.start(c.name, zhw::block::kToDevice, static_cast<int>(area), 0, static_cast<uint32_t>(length),
                              nullptr, [this, b, s](Block& blk) {
                                  auto image = m_images[b];
                                  std::copy(blk.staging.begin(), blk.staging.end(), image.begin() + s);
                                  if (!storeImage(b, image)) return setError(err::kFailed, err::kFailedStorage);
                                  m_images[b] = image;
                              });
        }
        return true;
    }
    if (m_profile.eepromPackets && paramIs(c, 0, "RC")) {
        // CONFIG,RC,area,length,code: the packet of that code into the area.
        if (!numberParam(c, 1, 0, 7, area) || !numberParam(c, 2, 2, kMaxPacket, length) ||
            !numberParam(c, 3, 0, 255, code))
            return true;
        // Reading p[1] is sound because each way into m_packets requires a length of at least 2.
        auto it = std::find_if(m_packets.begin(), m_packets.end(), [&](const auto& p) { return p[1] == code; });
        if (it == m_packets.end()) {
            setError(err::kFailed, err::kFailedNoPacket);
            return true;
        }
        Block& blk = m_transfers.start(c.name, zhw::block::kToHost, static_cast<int>(area), 0,
                                       static_cast<uint32_t>(length), nullptr, nullptr);
        // The shorter of the two sizes counts: for {4, 2, 128, 128}, a length of 2 copies 4 and 2,
        // and a length of 32 copies just the four bytes.
        std::copy_n(it->begin(), std::min<size_t>(it->size(), length), blk.staging.begin());
        return true;
    }
    if (m_profile.eepromPackets && paramIs(c, 0, "WB")) {
        // CONFIG,WB,area: the packet's first byte tells its length, so it comes in two blocks.
        if (!numberParam(c, 1, 0, 7, area)) return true;
        int a = static_cast<int>(area);
        m_transfers.start(c.name, zhw::block::kToDevice, a, 0, 1, nullptr, [this, a](Block& first) {
            uint8_t len = first.staging[0];
            if (len < 2 || len > kMaxPacket) return setError(err::kFailed, err::kFailedCodeFormat);
            // Continues at offset 1 of the same area, after the length byte already taken. A
            // length of 4 asks for 3 more bytes, and the minimum of 2 still brings the code.
            m_transfers.start(first.command, zhw::block::kToDevice, a, 1, len - 1u, nullptr, [this, len](Block& rest) {
                std::vector<uint8_t> packet{len};
                packet.insert(packet.end(), rest.staging.begin(), rest.staging.end());
                auto packets = m_packets;
                // Dropping the old packet of this code first keeps one per code, without which
                // splitPackets would refuse the stored file at the next load.
                std::erase_if(packets, [&](const auto& p) { return p[1] == packet[1]; });
                packets.push_back(packet);
                if (!storePackets(packets)) return setError(err::kFailed, err::kFailedStorage);
                m_packets = std::move(packets);
            });
        });
        return true;
    }
    return false;
}

}  // namespace zsim
