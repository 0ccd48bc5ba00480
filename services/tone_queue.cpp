/*
 * Packs tone records into a byte ring and unpacks them in the order they came. Put and Take move
 * the write and read positions modulo the ring's size, and the byte count decides emptiness and
 * room. Put refuses while no ring is attached; Take checks nothing and relies on its caller.
 */
#include "services/tone_queue.h"

namespace tarvol {

void ToneQueue::Attach(std::span<std::uint8_t, kRingBytes> ring) {
  ring_ = ring.data();
  Clear();
}

void ToneQueue::Detach() {
  ring_ = nullptr;
  Clear();
}

bool ToneQueue::Put(const ToneRecord& record) {
  // 187 bytes in use leave 192 - 187 = 5 free, exactly one record, so none is written in part.
  if (ring_ == nullptr || in_use_ > kMostBytesInUseToAccept) return false;
  PutByte(record.kind);
  PutByte(static_cast<std::uint8_t>(record.length & 0xFF));
  PutByte(static_cast<std::uint8_t>(record.length >> 8));
  PutByte(static_cast<std::uint8_t>(record.divisor & 0xFF));
  PutByte(static_cast<std::uint8_t>(record.divisor >> 8));
  return true;
}

ToneRecord ToneQueue::Take() {
  ToneRecord record;
  record.kind = TakeByte();
  record.length = TakeByte();
  // The low byte is taken in a statement of its own, because the operands of | have no fixed order
  // of evaluation. With 0x34 and then 0x12 this gives 0x1234.
  record.length = static_cast<std::uint16_t>(record.length | TakeByte() << 8);
  record.divisor = TakeByte();
  record.divisor = static_cast<std::uint16_t>(record.divisor | TakeByte() << 8);
  return record;
}

void ToneQueue::Clear() {
  read_ = 0;
  write_ = 0;
  in_use_ = 0;
}

void ToneQueue::PutByte(std::uint8_t byte) {
  ring_[write_] = byte;
  write_ = (write_ + 1) % kRingBytes;
  ++in_use_;
}

std::uint8_t ToneQueue::TakeByte() {
  const std::uint8_t byte = ring_[read_];
  read_ = (read_ + 1) % kRingBytes;
  --in_use_;
  return byte;
}

}  // namespace tarvol
