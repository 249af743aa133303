/*
 * Decodes the first picture of any file FFmpeg's libraries can open into 8-bit RGBA, and resamples
 * RGBA pictures. Both paths end in convert, which builds a one-shot libswscale context for a
 * single picture. decode_image loads the libraries on first use and opens the container. It picks
 * the best video stream and checks the declared size before decoding anything. It then feeds that
 * stream's packets to the decoder until one frame comes out, checks the frame's own size, and
 * converts the frame to packed RGBA. Every FFmpeg object is held by a unique_ptr whose deleter
 * calls the matching free function, so each early return releases what was made.
 */
#include "tools/picture/image_decode.h"

#include <memory>
#include <stdexcept>

// Last: FFmpeg's names become lazy calls (lazy/lazy_lib.h).
#include "lazy/ffmpeg.h"

namespace picture {

namespace {

// Larger pictures than this are refused before their pixels are decoded.
constexpr int64_t kMaxPixels = 100'000'000;

// Gives the text of an FFmpeg error code for the reasons decode_image writes into `error`.
std::string av_message(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// The FFmpeg free functions take the address of the pointer, so each deleter passes &p of its own
// copy; sws_freeContext takes the pointer itself.
struct FormatCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFreer {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};

// Converts (and scales) one picture between two pixel formats with libswscale.
bool convert(const uint8_t* const src[4], const int src_stride[4], int sw, int sh,
             AVPixelFormat sfmt, uint8_t* dst, int dw, int dh, AVPixelFormat dfmt, int flags) {
    std::unique_ptr<SwsContext, SwsFreer> sws(
        sws_getContext(sw, sh, sfmt, dw, dh, dfmt, flags, nullptr, nullptr, nullptr));
    if (!sws) return false;
    // RGBA is one packed plane, so only plane 0 is set and each row is exactly dw * 4 bytes with
    // no padding; for dw = 320 the stride is 1280.
    uint8_t* dst_planes[4] = {dst, nullptr, nullptr, nullptr};
    const int dst_stride[4] = {dw * 4, 0, 0, 0};
    // sws_scale returns the number of output rows written; converting all sh source rows from row
    // 0 must yield all dh rows, and anything else counts as failure.
    return sws_scale(sws.get(), src, src_stride, 0, sh, dst_planes, dst_stride) == dh;
}

}  // namespace

bool decode_image(const std::string& path, Rgba8Image& out, std::string& error) {
    // If any of the four libraries cannot be loaded, `error` already holds why.
    if (!lazy::open({lazy::Lib::avformat, lazy::Lib::avcodec, lazy::Lib::avutil,
                     lazy::Lib::swscale},
                    error))
        return false;
    // Keeps FFmpeg's own log output off the console, so the user sees only the messages built
    // here.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* raw_fmt = nullptr;
    int rc = avformat_open_input(&raw_fmt, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        error = "not a picture this program reads (" + av_message(rc) + ")";
        return false;
    }
    // The context is owned only after a successful open; on failure there is nothing for
    // FormatCloser to close.
    std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw_fmt);
    avformat_find_stream_info(fmt.get(), nullptr);
    const AVCodec* codec = nullptr;
    // av_find_best_stream also hands back the decoder for the chosen stream. A negative index or a
    // null decoder means the file has no video stream that can be decoded.
    const int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        error = "not a picture this program reads (no image in it)";
        return false;
    }
    const AVCodecParameters* par = fmt->streams[stream]->codecpar;
    // The product is taken in 64 bits so that huge headers cannot overflow int. For example, 20000
    // x 10000 = 2e8 exceeds 1e8 and is refused before any pixel is decoded.
    if (int64_t(par->width) * par->height > kMaxPixels) {
        error = std::to_string(par->width) + " x " + std::to_string(par->height) +
                " pixels: too large a picture";
        return false;
    }
    std::unique_ptr<AVCodecContext, CodecFreer> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0) {
        error = std::string("cannot decode its ") + codec->name + " picture";
        return false;
    }
    std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!pkt || !frame) {
        error = "out of memory";
        return false;
    }
    bool got = false;
    int last = 0;
    // Reads packets until the decoder yields one frame, which is the first picture even of an
    // animated file.
    while (!got) {
        const int r = av_read_frame(fmt.get(), pkt.get());
        if (r < 0) {
            // At end of input, a null packet switches the decoder to draining so that frames it
            // still holds come out.
            avcodec_send_packet(dec.get(), nullptr);  // drain what the decoder holds
        } else if (pkt->stream_index != stream) {
            av_packet_unref(pkt.get());
            continue;
        } else {
            last = avcodec_send_packet(dec.get(), pkt.get());
            av_packet_unref(pkt.get());
        }
        // 0 means a frame is ready. EAGAIN while packets remain means the decoder wants more
        // input, so the loop continues. After end of input, any result other than a frame ends the
        // loop. Only a non-EAGAIN code replaces `last`, the send error kept for the message.
        const int d = avcodec_receive_frame(dec.get(), frame.get());
        if (d == 0) {
            got = true;
        } else if (r < 0 || (d != AVERROR(EAGAIN))) {
            if (d != AVERROR(EAGAIN)) last = d;
            break;
        }
    }
    if (!got) {
        error = "damaged " + std::string(codec->name) + " picture" +
                (last < 0 ? " (" + av_message(last) + ")" : std::string());
        return false;
    }
    // Checked again because the decoded frame's size can differ from the container's header, and
    // it may even be zero.
    if (frame->width < 1 || frame->height < 1 ||
        int64_t(frame->width) * frame->height > kMaxPixels) {
        error = "a picture of " + std::to_string(frame->width) + " x " +
                std::to_string(frame->height) + " pixels cannot be used";
        return false;
    }
    out.width = frame->width;
    out.height = frame->height;
    // Allocated and zeroed before convert writes into it; size_t keeps the product from
    // overflowing int.
    out.rgba.assign(size_t(out.width) * size_t(out.height) * 4, 0);
    if (!convert(frame->data, frame->linesize, frame->width, frame->height,
                 AVPixelFormat(frame->format), out.rgba.data(), out.width, out.height,
                 AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT)) {
        error = "cannot convert its pixels to RGB";
        return false;
    }
    return true;
}

// Allocates the output first. An equal size is copied unchanged without loading libswscale; any
// other size is resampled, and failure throws instead of returning false.
Rgba8Image resize_rgba(const Rgba8Image& in, int width, int height) {
    Rgba8Image out;
    out.width = width;
    out.height = height;
    out.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    if (in.width == width && in.height == height) {
        out.rgba = in.rgba;
        return out;
    }
    std::string why;
    if (!lazy::open(lazy::Lib::swscale, why))
        throw std::runtime_error("cannot resample the picture: " + why);
    const uint8_t* src[4] = {in.rgba.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {in.width * 4, 0, 0, 0};
    if (!convert(src, stride, in.width, in.height, AV_PIX_FMT_RGBA, out.rgba.data(), width, height,
                 AV_PIX_FMT_RGBA, SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT))
        throw std::runtime_error("cannot resample the picture");
    return out;
}

}  // namespace picture
