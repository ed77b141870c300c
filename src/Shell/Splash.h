// The splash window: the splash image with the product's name and version,
// centred at half the screen's width and 0.55 of its height, closing itself
// two seconds after the run loop starts.
// Thread: main.
#pragma once

#include <string>

namespace tlv::shell {

// The image is "splash.png" among the resources.
void open_splash(const std::string& resources);
constexpr double SPLASH_SECONDS = 2.0;
extern const char* const VERSION;

}  // namespace tlv::shell
