#include "audio_file_output.h"

#include "audio_file_sink.h"
#include "render_melody.h"
#include "square_wave.h"
#include "stop_signals.h"

#include <cstdio>
#include <string>

namespace notica {

Result<void> writeAudioFile(const Timeline& timeline, const std::string& path)
{
    const auto failed = [&path](const std::string& why) { return Failure{"cannot write " + path + ": " + why}; };
    const auto type = audioFileTypeFor(path);
    if (!type)
        return failed("unknown audio file type (use .wav, .flac or .ogg)");
    const SquareWave wave(timeline);
    const auto container = containerFor(*type, wave.totalFrames());
    if (!container)  // FLAC's frame count
        return failed("the melody is longer than a FLAC file holds ("
                      + std::to_string(maxFlacFrames / wave.sampleRate() / 3600) + " hours)");
    std::string error;
    auto sink = AudioFileSink::create(path, *container, wave.sampleRate(), error);
    if (!sink)
        return failed(error);
    if (*container == AudioContainer::Rf64)
        std::fprintf(stderr, "notica: writing %s as RF64: a plain WAV holds at most 4 GiB\n", path.c_str());
    // Between blocks: a stop signal ends the writing (the sink's destructor removes the unfinished
    // file), Ctrl-Z stops the player for a while.
    const RenderEnd end = renderMelody(wave, *sink, [] {
        if (takeSuspendRequest())
            suspendSelf();
        return pendingStopSignal() != 0;
    });
    if (end == RenderEnd::Interrupted)
        return Failure{};
    // The unfinished file goes before the line is written: should that write fail (EPIPE), nothing
    // is left behind either way.
    if (end == RenderEnd::SinkFailed) {
        error = sink->writeError();
        sink->discard();
        return failed(error);
    }
    if (!sink->commit(error))
        return failed(error);
    return {};
}

}  // namespace notica
