// Bit times of a classic CAN frame: closed formulas for the plain and the
// worst-case count; for the exact count the frame's bit stream is laid out
// in a 16-byte buffer so that the CRC-15 runs a byte at a time and the stuff
// scan jumps over whole runs.

#include "echoprobe/bitmeter.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace {

constexpr uint16_t CRC15_POLY = 0x4599;
constexpr uint16_t CRC15_MASK = 0x7FFF;

// Fields behind the CRC sequence: CRC delimiter, ACK slot, ACK delimiter,
// end of frame (7) and intermission (3).
constexpr uint32_t TAIL_BITS = 13;

// One bit into the CRC-15 register, most significant bit of the message
// first.
constexpr uint16_t crc15_bit(uint16_t reg, unsigned bit)
{
	const unsigned feedback = (bit ^ (reg >> 14)) & 1u;
	reg = static_cast<uint16_t>((reg << 1) & CRC15_MASK);
	return feedback ? static_cast<uint16_t>(reg ^ CRC15_POLY) : reg;
}

struct crc15_table {
	uint16_t entry[256];
};

// Entry i: the register after the eight bits of i went into a cleared one.
constexpr crc15_table make_crc_table()
{
	crc15_table table{};
	for (unsigned i = 0; i < 256; ++i) {
		uint16_t reg = 0;
		for (int bit = 7; bit >= 0; --bit)
			reg = crc15_bit(reg, (i >> bit) & 1u);
		table.entry[i] = reg;
	}
	return table;
}

constexpr crc15_table crc_table = make_crc_table();

static_assert(crc_table.entry[0] == 0x0000);
static_assert(crc_table.entry[1] == 0x4599);
static_assert(crc_table.entry[2] == 0x4EAB);
static_assert(crc_table.entry[128] == 0x2213);
static_assert(crc_table.entry[255] == 0x0095);

// Eight bits at once; the same register as eight crc15_bit() steps.
constexpr uint16_t crc15_byte(uint16_t reg, uint8_t byte)
{
	return static_cast<uint16_t>(
		((reg << 8) ^ crc_table.entry[((reg >> 7) ^ byte) & 0xFF]) &
		CRC15_MASK);
}

static_assert(crc15_byte(0x1234, 0xA5) ==
	      [] {
		      uint16_t reg = 0x1234;
		      for (int bit = 7; bit >= 0; --bit)
			      reg = crc15_bit(reg, (0xA5 >> bit) & 1u);
		      return reg;
	      }());

// Leading zero bits of a 5-bit value: how far a run goes before the first
// window bit that breaks it.
constexpr uint8_t skip_table[32] = {
	5, 4, 3, 3, 2, 2, 2, 2,
	1, 1, 1, 1, 1, 1, 1, 1,
	0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0,
};

// The working buffer. Bit position p is bit 7 - p % 8 of byte p / 8. It
// holds the 5 header bytes of the extended format, 8 data bytes, the CRC
// sequence in 2 bytes and one zero byte that the last windows may read.
constexpr unsigned BUF_BYTES = 16;

// Five bits from position p on, the bit at p the most significant. A
// big-endian 16-bit load covers them, as p % 8 + 5 <= 16.
inline unsigned window_at(const uint8_t *buf, unsigned p)
{
	uint16_t word;
	std::memcpy(&word, buf + p / 8, sizeof word);
	if constexpr (std::endian::native == std::endian::little)
		word = __builtin_bswap16(word);
	return (word >> (11 - p % 8)) & 31u;
}

// Stuff bits of the region from position g up to the last CRC bit at
// e - 1: after five equal bits one of the other value, which counts toward
// the next run.
inline uint32_t count_stuff_bits(const uint8_t *buf, unsigned g, unsigned e)
{
	unsigned p = g;
	unsigned flip = 31; // 31 while looking for a run of 1 bits, else 0
	unsigned mask = 31; // 30 after a stuff bit, which is the run's first
	uint32_t count = 0;

	while (p < e) {
		const unsigned breaks = (window_at(buf, p) ^ flip) & mask;
		flip ^= 31;
		if (breaks) {
			p += skip_table[breaks];
			mask = 31;
			continue;
		}
		p += 4 + (mask & 1u);
		if (p > e)
			break; // the run reaches past the CRC sequence
		++count;
		mask = 30;
	}
	return count;
}

// Standard format, header bytes 0 to 2, start of frame at position 5:
// identifier bits 10..0, RTR, IDE 0, r0 0, DLC.
// Extended format, header bytes 0 to 4, start of frame at position 1:
// identifier bits 28..18, SRR 1, IDE 1, bits 17..0, RTR, r1 0, r0 0, DLC.
inline uint32_t exact_count(uint32_t id, unsigned len, bool rtr,
			    const uint8_t *data)
{
	uint8_t buf[BUF_BYTES] = {};
	const unsigned rtr_bit = rtr ? 1u : 0u;
	const unsigned dlc = len & 0x0Fu;
	unsigned g;
	unsigned header_bytes;

	if (id & CAN_EFF_FLAG) {
		g = 1;
		header_bytes = 5;
		buf[0] = static_cast<uint8_t>((id >> 23) & 0x3F);
		buf[1] = static_cast<uint8_t>(((id >> 18) & 0x1F) << 3 | 0x06 |
					      ((id >> 17) & 1u));
		buf[2] = static_cast<uint8_t>(id >> 9);
		buf[3] = static_cast<uint8_t>(id >> 1);
		buf[4] = static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc);
	} else {
		g = 5;
		header_bytes = 3;
		buf[0] = static_cast<uint8_t>((id >> 9) & 0x03);
		buf[1] = static_cast<uint8_t>(id >> 1);
		buf[2] = static_cast<uint8_t>((id & 1u) << 7 | rtr_bit << 6 | dlc);
	}

	// A remote request has no data field; its DLC field still says len.
	const unsigned data_bytes = rtr ? 0 : len;
	std::memcpy(buf + header_bytes, data, data_bytes);
	const unsigned h = 8 * (header_bytes + data_bytes);

	uint16_t crc = 0;
	for (unsigned p = g; p < 8; ++p)
		crc = crc15_bit(crc, buf[0] >> (7 - p));
	for (unsigned i = 1; i < h / 8; ++i)
		crc = crc15_byte(crc, buf[i]);

	const uint16_t sequence = static_cast<uint16_t>(crc << 1);
	buf[h / 8] = static_cast<uint8_t>(sequence >> 8);
	buf[h / 8 + 1] = static_cast<uint8_t>(sequence);

	return h - g + count_stuff_bits(buf, g, h + 15) + 15 + TAIL_BITS;
}

} // namespace

extern "C" uint32_t can_frame_length(const struct canfd_frame *frame,
				     enum bitlen_mode mode, int mtu)
{
	if (mtu != CAN_MTU)
		return 0;
	const unsigned selected = static_cast<unsigned>(mode);
	if (selected > BITLEN_ACTUAL)
		return 0;

	// Read as bytes: frame may point to a struct can_frame, of which
	// only the first 16 bytes exist.
	const auto *record = reinterpret_cast<const uint8_t *>(frame);
	uint32_t id;
	std::memcpy(&id, record + offsetof(struct canfd_frame, can_id), sizeof id);
	const unsigned len = record[offsetof(struct canfd_frame, len)];
	const bool extended = id & CAN_EFF_FLAG;
	const bool rtr = id & CAN_RTR_FLAG;
	const uint32_t data_bytes = rtr ? 0 : len;

	switch (selected) {
	case BITLEN_UNSTUFFED:
		return (extended ? 67 : 47) + 8 * data_bytes;
	case BITLEN_WORST:
		return (extended ? 80 : 55) + 10 * data_bytes;
	default:
		// The buffer has room for the classic data field only, and the
		// DLC field for four bits.
		if (rtr ? len > 15 : len > CAN_MAX_DLEN)
			return 0;
		return exact_count(id, len, rtr,
				   record + offsetof(struct canfd_frame, data));
	}
}
