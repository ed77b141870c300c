// MIDI events as a standard MIDI file's tracks hold them: one class per kind
// of event, each with its class id, its fields, its delta time, a one-line
// diagnostic and its MIDI bytes.
// Thread: any; an event belongs to the track that holds it.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tlv {

// The delta time of every event is in ticks of the file's division, counted
// from the previous event of the same track. Channels are 0 to 15: data()
// writes the channel's low four bits only, so a wrong channel never turns
// the status byte into another kind.
class Event {
 public:
  virtual ~Event() = default;
  virtual long getTime() const = 0;
  virtual void setTime(long time) = 0;
  virtual int getId() const = 0;
  // One diagnostic line, ended by a newline.
  virtual void print(FILE* out = stdout) const = 0;
  // Writes the event's MIDI bytes (at most 6) into `bytes`; answers how many.
  virtual int data(unsigned char* bytes) const = 0;
};

class ATouch : public Event {
 public:
  ATouch(unsigned char pitch, unsigned char pressure, unsigned char channel, long time)
      : pitch_(pitch), pressure_(pressure), channel_(channel), time_(time) {}
  static const int id;
  long getTime() const override { return time_; }
  void setTime(long time) override { time_ = time; }
  int getId() const override { return id; }
  unsigned char getPitch() const { return pitch_; }
  void setPitch(unsigned char value) { pitch_ = value; }
  unsigned char getPressure() const { return pressure_; }
  void setPressure(unsigned char value) { pressure_ = value; }
  unsigned char getChannel() const { return channel_; }
  void setChannel(unsigned char value) { channel_ = value; }
  void print(FILE* out = stdout) const override;
  int data(unsigned char* bytes) const override;

 private:
  unsigned char pitch_, pressure_, channel_;
  long time_;
};

class CPres : public Event {
 public:
  CPres(unsigned char pressure, unsigned char channel, long time)
      : pressure_(pressure), channel_(channel), time_(time) {}
  static const int id;
  long getTime() const override { return time_; }
  void setTime(long time) override { time_ = time; }
  int getId() const override { return id; }
  unsigned char getPressure() const { return pressure_; }
  void setPressure(unsigned char value) { pressure_ = value; }
  unsigned char getChannel() const { return channel_; }
  void setChannel(unsigned char value) { channel_ = value; }
  void print(FILE* out = stdout) const override;
  int data(unsigned char* bytes) const override;

 private:
  unsigned char pressure_, channel_;
  long time_;
};

class CChange : public Event {
 public:
  CChange(unsigned char controller, unsigned char value, unsigned char channel, long time)
      : controller_(controller), value_(value), channel_(channel), time_(time) {}
  static const int id;
  long getTime() const override { return time_; }
  void setTime(long time) override { time_ = time; }
  int getId() const override { return id; }
  unsigned char getControllerNum() const { return controller_; }
  void setControllerNum(unsigned char value) { controller_ = value; }
  unsigned char getValue() const { return value_; }
  void setValue(unsigned char value) { value_ = value; }
  unsigned char getChannel() const { return channel_; }
  void setChannel(unsigned char value) { channel_ = value; }
  void print(FILE* out = stdout) const override;
  int data(unsigned char* bytes) const override;

 private:
  unsigned char controller_, value_, channel_;
  long time_;
};

class NoteOff : public Event {
 public:
  NoteOff(unsigned char pitch, unsigned char velocity, unsigned char channel, long time)
      : pitch_(pitch), velocity_(velocity), channel_(channel), time_(time) {}
  static const int id;
  long getTime() const override { return time_; }
  void setTime(long time) override { time_ = time; }
  int getId() const override { return id; }
  unsigned char getPitch() const { return pitch_; }
  void setPitch(unsigned char value) { pitch_ = value; }
  unsigned char getVelocity() const { return velocity_; }
  void setVelocity(unsigned char value) { velocity_ = value; }
  unsigned char getChannel() const { return channel_; }
  void setChannel(unsigned char value) { channel_ = value; }
  void print(FILE* out = stdout) const override;
  int data(unsigned char* bytes) const override;

 private:
  unsigned char pitch_, velocity_, channel_;
  long time_;
};

class NoteOn : public Event {
 public:
  NoteOn(unsigned char pitch, unsigned char velocity, unsigned char channel, long time)
      : pitch_(pitch), velocity_(velocity), channel_(channel), time_(time) {}
  static const int id;
  long getTime() const override { return time_; }
  void setTime(long time) override { time_ = time; }
  int getId() const override { return id; }
  unsigned char getPitch() const { return pitch_; }
  void setPitch(unsigned char value) { pitch_ = value; }
  unsigned char getVelocity() const { return velocity_; }
  void setVelocity(unsigned char value) { velocity_ = value; }
  unsigned char getChannel() const { return channel_; }
  void setChannel(unsigned char value) { channel_ = value; }
  void print(FILE* out = stdout) const override;
  int data(unsigned char* bytes) const override;

 private:
  unsigned char pitch_, velocity_, channel_;
  long time_;
};

// Holds only the coarse 7-bit part of the bend, as read from a file; data()
// writes it with a fine part of 0.
class PWheel : public Event {
 public:
  PWheel(uint32_t value, unsigned char channel, long time) : value_(value), channel_(channel), time_(time) {}
  static const int id;
  long getTime() const override { return time_; }
  void setTime(long time) override { time_ = time; }
  int getId() const override { return id; }
  uint32_t getValue() const { return value_; }
  void setValue(uint32_t value) { value_ = value; }
  unsigned char getChannel() const { return channel_; }
  void setChannel(unsigned char value) { channel_ = value; }
  void print(FILE* out = stdout) const override;
  int data(unsigned char* bytes) const override;

 private:
  uint32_t value_;
  unsigned char channel_;
  long time_;
};

class PChange : public Event {
 public:
  PChange(unsigned char program, unsigned char channel, long time)
      : program_(program), channel_(channel), time_(time) {}
  static const int id;
  long getTime() const override { return time_; }
  void setTime(long time) override { time_ = time; }
  int getId() const override { return id; }
  unsigned char getProgram() const { return program_; }
  void setProgram(unsigned char value) { program_ = value; }
  unsigned char getChannel() const { return channel_; }
  void setChannel(unsigned char value) { channel_ = value; }
  void print(FILE* out = stdout) const override;
  int data(unsigned char* bytes) const override;

 private:
  unsigned char program_, channel_;
  long time_;
};

// The file's tempo meta event; data() writes it whole (FF 51 03, then the
// three bytes of microseconds per quarter note).
class Tempo : public Event {
 public:
  Tempo(long time, int32_t tempo) : time_(time), tempo_(tempo) {}
  static const int id;
  long getTime() const override { return time_; }
  void setTime(long time) override { time_ = time; }
  int getId() const override { return id; }
  int32_t getTempo() const { return tempo_; }
  void setTempo(int32_t value) { tempo_ = value; }
  // A tempo of 0 microseconds per quarter prints as 0 beats per minute.
  void print(FILE* out = stdout) const override;
  int data(unsigned char* bytes) const override;

 private:
  long time_;
  int32_t tempo_;  // microseconds per quarter note
};

}  // namespace tlv
