// The program's registry of open movies.
// Thread: any; see MovieSessions.h.
#include "platform/movie/MovieSessions.h"

namespace tlv::movie {

MovieSessions& open_movies() {
  static MovieSessions sessions;
  return sessions;
}

}  // namespace tlv::movie
