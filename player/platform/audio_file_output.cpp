#include "audio_file_output.h"

#include "audio_file_sink.h"
#include "render_melody.h"
#include "square_wave.h"
#include "stop_signals.h"

namespace notica {

Result<void> writeAudioFile(const Timeline& timeline, const std::string& path)
{
    const auto failed = [&path](const std::string& why) { return Failure{"cannot write " + path + ": " + why}; };
    const auto type = audioFileTypeFor(path);
    if (!type)
        return failed("unknown audio file type (use .wav, .flac or .ogg)");
    const SquareWave wave(timeline);
    std::string error;
    auto sink = AudioFileSink::create(path, *type, wave.sampleRate(), error);
    if (!sink)
        return failed(error);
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
