#pragma once
// Sounds, best effort: a sound file played with paplay or aplay when one is installed and an audio
// system is there; silent otherwise, and always when RALLYPOINT_SOUND=0.
#include <string>

namespace rp::platform {

// Plays a .wav file without waiting; false when nothing could play it.
bool PlaySoundFile(const std::string& path);
// A short beep on the terminal bell of stderr when it is a terminal; false otherwise.
bool Beep();

}  // namespace rp::platform
