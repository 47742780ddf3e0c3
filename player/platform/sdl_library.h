#pragma once
// SDL2, loaded only when the player needs it: it is the output of last resort, and linking it would
// load some twenty libraries (X11, Wayland, DRM) into every start of the player, sound server or not.

#include <SDL.h>

#include <string>

namespace notica {

// The SDL2 calls the player makes.
struct SdlLibrary {
    SDL_bool (*setHint)(const char*, const char*);
    int (*initSubSystem)(Uint32);
    void (*quitSubSystem)(Uint32);
    const char* (*getError)();
    SDL_AudioDeviceID (*openAudioDevice)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
    void (*pauseAudioDevice)(SDL_AudioDeviceID, int);
    void (*closeAudioDevice)(SDL_AudioDeviceID);
    int (*queueAudio)(SDL_AudioDeviceID, const void*, Uint32);  // SDL 2.0.4 and later
    Uint32 (*getQueuedAudioSize)(SDL_AudioDeviceID);
    void (*clearQueuedAudio)(SDL_AudioDeviceID);
    int (*getNumAudioDrivers)();
    const char* (*getAudioDriver)(int);
};

// Loads libSDL2 once (with its own lines to stderr silenced, and ALSA's, which SDL's probing prints
// when there is no sound card). Returns nullptr with dlerror's text in `error` when it cannot; the
// library stays loaded for the life of the process.
const SdlLibrary* loadSdlLibrary(std::string& error);

}  // namespace notica
