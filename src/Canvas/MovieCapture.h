// Movie capture of a canvas: one capture at a time in the program. The
// picture of each movie frame is taken at the frame's end on the sample
// clock, by a task on the audio host's main queue that runs after every
// drawing task due before that end and before those due at it, into a
// frame buffer made at the start; the frame's sound comes from the audio
// host's post-render pass (AUHost/MovieFeed.h). The movie thread pairs
// each frame's sound with its picture and writes them (MovieWriter.h), in
// order; when it falls behind, a lost picture lets the previous one last
// longer and lost sound becomes silence, counted and logged. On the
// offline device the producers wait instead, so nothing is lost.
// Thread: start and stop on executer threads (one mutex); pictures on the
// queue thread; the movie thread; the host's exit hook on the main thread.
#pragma once

#import "Canvas/TalvoroCanvas.h"

#include <cstdint>
#include <string>

namespace tlv::canvas {

struct MovieRequest {
  std::string path;  // expanded
  bool audio = true, compressed = true;
  int quality = 1;          // 0 low, 1 normal, 2 high
  int width = 0, height = 0;  // 0: the canvas's size
};

enum class MovieStart { started, running, blockSize, exists, noHost, failed };

class MovieCapture {
 public:
  static MovieCapture& shared();

  // Starts capturing the canvas (retained until the movie is written).
  // Thread: executer.
  MovieStart start(TalvoroCanvas* canvas, const MovieRequest& request, std::string* why);
  // Ends the capture of this canvas at the next frame boundary; the movie
  // thread then finishes the file. False when the canvas is not the one
  // recording. Thread: executer.
  bool stop(TalvoroCanvas* canvas);
  bool running() const;
  // Waits until no movie thread runs; true when the last capture's file
  // was written. Thread: any but the queue and render threads.
  bool waitUntilWritten();
  // Frames whose picture or sound the last capture lost.
  uint64_t droppedFrames() const;
  // Tests: the movie thread sleeps this long after each frame it writes.
  void slowDownForTests(int milliseconds);

  struct State;

 private:
  MovieCapture();
  State* s_;
};

}  // namespace tlv::canvas
