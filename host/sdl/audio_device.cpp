#include "host/sdl/audio_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/audio_queue.h"
#include "host/sdl/sdl_init.h"
#include "platform/time.h"

// Last: SDL's names become lazy calls (lazy/lazy_lib.h).
#include "lazy/sdl.h"

namespace platform::host {

namespace {
constexpr int kChipRateHz =
    int(kFmSampleRateHz + 0.5);  // the chip's rate, whole, for the resampler

// Standard error goes nowhere while it lives: the sound libraries under SDL print their
// own lines there when no device opens ("ALSA lib pcm.c: ... Unknown PCM default"), and
// SDL_GetError already says what went wrong, in the one line the front end prints.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
};
}  // namespace

struct AudioDevice::Impl {
    AudioDeviceOptions options;
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec format{};
    SDL_AudioStream* stream = nullptr;
    AudioQueue queue;
    std::vector<int16_t> scratch;
    uint64_t frames_in = 0, frames_out = 0;
    int gain_q8 = 256;            // volume, 256: as the chip gives it
    std::vector<int16_t> scaled;  // the samples at that volume

    static void SDLCALL callback(void* user, Uint8* out, int bytes) {
        auto* self = static_cast<Impl*>(user);
        const size_t frames = size_t(bytes) / (sizeof(int16_t) * size_t(self->format.channels));
        self->queue.pop(reinterpret_cast<int16_t*>(out), frames);
    }

    // Moves what the resampler has ready into the queue.
    void drain_stream() {
        const int avail = SDL_AudioStreamAvailable(stream);
        if (avail <= 0) return;
        scratch.resize(size_t(avail) / sizeof(int16_t));
        const int got = SDL_AudioStreamGet(stream, scratch.data(), avail);
        if (got <= 0) return;
        const size_t frames = size_t(got) / (sizeof(int16_t) * size_t(format.channels));
        frames_out += frames;
        const size_t max_frames = size_t(options.max_queue_s * format.freq);
        SDL_LockAudioDevice(device);
        queue.push(scratch.data(), frames);
        queue.trim(max_frames);
        SDL_UnlockAudioDevice(device);
    }

    ~Impl() {
        if (device) SDL_CloseAudioDevice(device);
        if (stream) SDL_FreeAudioStream(stream);
    }
};

std::vector<std::string> audio_drivers() {
    std::vector<std::string> names;
    std::string why;
    if (!load_sdl(why)) return names;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); i++) names.push_back(SDL_GetAudioDriver(i));
    return names;
}

std::unique_ptr<AudioDevice> AudioDevice::open(const AudioDeviceOptions& options,
                                               std::string& error) {
    if (!load_sdl(error)) {
        error = "audio: " + error;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    // The driver named by the person, else by SDL_AUDIODRIVER. It wins over the driver an
    // earlier device of this process used.
    std::string wanted = options.driver;
    if (wanted.empty() && SDL_getenv("SDL_AUDIODRIVER")) wanted = SDL_getenv("SDL_AUDIODRIVER");
    const QuietStderr quiet;
    if (wanted.empty())
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    else
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, wanted.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_WasInit(SDL_INIT_AUDIO)) {
        // Running (or left without a driver by a failed start): start the wanted one.
        const char* current = SDL_GetCurrentAudioDriver();
        const bool other = !current || (!wanted.empty() && wanted.find(',') == std::string::npos &&
                                        wanted != current);
        if (other && SDL_AudioInit(wanted.empty() ? nullptr : wanted.c_str()) != 0) {
            error = std::string("audio: ") + SDL_GetError();
            return nullptr;
        }
    } else if (init_sdl_subsystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("audio: ") + SDL_GetError();
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = options.rate_hz;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = Uint16(options.buffer_frames);
    want.callback = &Impl::callback;
    want.userdata = impl.get();
    impl->device =
        SDL_OpenAudioDevice(nullptr, 0, &want, &impl->format,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (!impl->device) {
        error = std::string("audio: no sound device: ") + SDL_GetError();
        return nullptr;
    }
    impl->queue =
        AudioQueue(impl->format.channels, size_t(options.start_s * double(impl->format.freq)));
    impl->stream = SDL_NewAudioStream(AUDIO_S16SYS, 1, kChipRateHz, AUDIO_S16SYS,
                                      impl->format.channels, impl->format.freq);
    if (!impl->stream) {
        error = std::string("audio: no resampler: ") + SDL_GetError();
        return nullptr;
    }
    SDL_PauseAudioDevice(impl->device, 0);
    return std::unique_ptr<AudioDevice>(new AudioDevice(std::move(impl)));
}

AudioDevice::AudioDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDevice::~AudioDevice() = default;

void AudioDevice::on_audio(const int16_t* samples, size_t count, OscTicks) {
    if (count == 0) return;
    impl_->frames_in += count;
    if (impl_->gain_q8 != 256) {
        impl_->scaled.resize(count);
        for (size_t i = 0; i < count; i++)
            impl_->scaled[i] = int16_t((int32_t(samples[i]) * impl_->gain_q8) / 256);
        samples = impl_->scaled.data();
    }
    SDL_AudioStreamPut(impl_->stream, samples, int(count * sizeof(int16_t)));
    impl_->drain_stream();
}

void AudioDevice::on_end(OscTicks) {
    // No more sound comes: let the last of it play out before the device closes.
    // The resampler keeps the newest input for its filter; a little silence after the
    // sound pushes that out (a flush alone does not when its staging buffer is empty).
    const std::vector<int16_t> tail(1024, 0);
    SDL_AudioStreamPut(impl_->stream, tail.data(), int(tail.size() * sizeof(int16_t)));
    SDL_AudioStreamFlush(impl_->stream);
    impl_->drain_stream();
    SDL_LockAudioDevice(impl_->device);
    impl_->queue.set_finished();
    SDL_UnlockAudioDevice(impl_->device);
    const Uint64 start = SDL_GetTicks64();
    const Uint64 limit = Uint64(impl_->options.drain_limit_s * 1000);
    for (;;) {
        SDL_LockAudioDevice(impl_->device);
        const size_t left = impl_->queue.frames();
        SDL_UnlockAudioDevice(impl_->device);
        if (left == 0 || SDL_GetTicks64() - start >= limit) break;
        SDL_Delay(5);
    }
}

void AudioDevice::restart() {
    SDL_AudioStreamClear(impl_->stream);
    const size_t fade = size_t(0.005 * impl_->format.freq);
    SDL_LockAudioDevice(impl_->device);
    impl_->queue.cut(fade);
    SDL_UnlockAudioDevice(impl_->device);
}

void AudioDevice::set_volume(double gain) {
    impl_->gain_q8 = int(std::lround(std::clamp(gain, 0.0, 1.0) * 256));
}

AudioDeviceStats AudioDevice::stats() const {
    AudioDeviceStats s;
    s.rate_hz = impl_->format.freq;
    s.channels = impl_->format.channels;
    s.frames_in = impl_->frames_in;
    s.frames_out = impl_->frames_out;
    SDL_LockAudioDevice(impl_->device);
    s.underruns = impl_->queue.underruns();
    s.dropped_frames = impl_->queue.dropped_frames();
    s.queued_frames = impl_->queue.frames();
    SDL_UnlockAudioDevice(impl_->device);
    return s;
}

}  // namespace platform::host
