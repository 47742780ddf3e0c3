/*
 * Loads libSDL2 at run time and fills one function table that callers share. The first call opens
 * the library, looks up the table's functions by name, and then silences the log lines of SDL and
 * ALSA. The outcome, table or error text, is kept in static variables, so later calls repeat it
 * without trying again.
 */
#include "sdl_library.h"

#include <dlfcn.h>

namespace notica {

namespace {

extern "C" void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
extern "C" void SDLCALL quietSdl(void*, int, SDL_LogPriority, const char*) {}

// Function is deduced from the table field passed in, so the cast takes that field's exact type;
// nothing checks it against the library's real signature.
template <typename Function>
bool resolve(void* library, const char* name, Function& function, std::string& error)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        error = std::string("libSDL2 has no ") + name;
    return function != nullptr;
}

}  // namespace

const SdlLibrary* loadSdlLibrary(std::string& error)
{
    static SdlLibrary sdl{};
    static bool loaded = false;
    static std::string loadError;
    // A failure is remembered by its text alone, so loadError must not be empty after one.
    if (loaded || !loadError.empty()) {
        error = loadError;
        return loaded ? &sdl : nullptr;
    }
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, and a std::string must not be built from null.
        const char* why = dlerror();
        loadError = why ? why : "cannot load libSDL2";
        error = loadError;
        return nullptr;
    }
    void (*setLogOutput)(SDL_LogOutputFunction, void*) = nullptr;
    // The chain stops at the first missing name, which loadError then holds; the half-filled table
    // is not handed out, as loaded stays false.
    if (!resolve(library, "SDL_SetHint", sdl.setHint, loadError) || !resolve(library, "SDL_InitSubSystem", sdl.initSubSystem, loadError)
        || !resolve(library, "SDL_QuitSubSystem", sdl.quitSubSystem, loadError) || !resolve(library, "SDL_GetError", sdl.getError, loadError)
        || !resolve(library, "SDL_OpenAudioDevice", sdl.openAudioDevice, loadError)
        || !resolve(library, "SDL_PauseAudioDevice", sdl.pauseAudioDevice, loadError)
        || !resolve(library, "SDL_CloseAudioDevice", sdl.closeAudioDevice, loadError)
        || !resolve(library, "SDL_QueueAudio", sdl.queueAudio, loadError)
        || !resolve(library, "SDL_GetQueuedAudioSize", sdl.getQueuedAudioSize, loadError)
        || !resolve(library, "SDL_ClearQueuedAudio", sdl.clearQueuedAudio, loadError)
        || !resolve(library, "SDL_GetNumAudioDrivers", sdl.getNumAudioDrivers, loadError)
        || !resolve(library, "SDL_GetAudioDriver", sdl.getAudioDriver, loadError)
        || !resolve(library, "SDL_LogSetOutputFunction", setLogOutput, loadError)) {
        error = loadError;
        return nullptr;
    }
    setLogOutput(quietSdl, nullptr);
    // SDL loads ALSA for its own probing; its error lines would bury the one line a failure prints.
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
        using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
        // The handler belongs to the ALSA library in this process, so it also covers SDL's later
        // use of the same library. The handle is left open to keep that handler in place.
        if (auto setHandler = reinterpret_cast<int (*)(ErrorHandler)>(dlsym(alsa, "snd_lib_error_set_handler")))
            setHandler(quietAlsa);
    }
    loaded = true;
    return &sdl;
}

}  // namespace notica
