// FFmpeg's own log lines: only its errors reach standard error (its notes
// on each encode would read as faults in the program's output).
// Thread: any; the level is set once.
#pragma once

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace tlv::audiofile {

inline void quiet_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace tlv::audiofile
