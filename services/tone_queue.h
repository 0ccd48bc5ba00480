#pragma once
// ToneQueue: the tones accepted but not yet sounding, as ToneRecords of five
// bytes held back to back in a ring of 192 bytes (the first part of
// ToneStorage). Bytes are written and taken one at a time, 16-bit fields low
// byte first, so a record may wrap around the end of the ring. A record is
// accepted only while at most 187 bytes are in use: 38 records fit.

#include <cstdint>
#include <span>

namespace tarvol {

inline constexpr std::uint8_t kToneRecordKind = 1;  // the only kind PlayTone queues

struct ToneRecord {
  std::uint8_t kind = kToneRecordKind;
  std::uint16_t length = 0;   // tone periods, 1..65535
  std::uint16_t divisor = 0;  // speaker divisor, 36..32248
  friend bool operator==(const ToneRecord&, const ToneRecord&) = default;
};

class ToneQueue {
 public:
  static constexpr std::size_t kRingBytes = 192;
  static constexpr std::size_t kRecordBytes = 5;
  static constexpr std::size_t kMostBytesInUseToAccept = 187;

  // The ring's bytes; a detached queue is empty and accepts nothing.
  void Attach(std::span<std::uint8_t, kRingBytes> ring);
  void Detach();

  // Writes the record's five bytes and returns true, or returns false and
  // writes nothing while more than 187 bytes are in use.
  bool Put(const ToneRecord& record);

  // Takes the next record. Precondition: !Empty().
  ToneRecord Take();

  bool Empty() const { return in_use_ == 0; }
  std::size_t BytesInUse() const { return in_use_; }

  // Read and write positions and the byte count back to 0.
  void Clear();

 private:
  void PutByte(std::uint8_t byte);
  std::uint8_t TakeByte();

  std::uint8_t* ring_ = nullptr;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
  std::size_t in_use_ = 0;
};

}  // namespace tarvol
