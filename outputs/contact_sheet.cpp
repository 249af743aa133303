/*
 * Builds a contact sheet, a PNG grid of thumbnails of the scenes a run shows. on_frame turns each
 * retrace into RGB and a coarse signature and feeds it to SceneDetector, which decides when a
 * picture starts a new scene; each picture it accepts is shrunk by downscale_rgb and kept with its
 * scene's start time and a score. on_end may add the final picture, keeps only the highest-scoring
 * middle thumbnails within the limit, and has compose lay them out and label them before the PNG
 * is written once.
 */
#include "outputs/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outputs/png.h"
#include "outputs/text_font.h"

namespace platform {

namespace {
constexpr int kMargin = 8;
constexpr int kLabelScale = 2;  // the 4 x 8 font drawn at twice its size
constexpr int kLabelHeight = 8 * kLabelScale + 4;
constexpr int kColumns = 6;
constexpr uint8_t kBackground = 32, kInk = 230;

// Draws each glyph row bit by bit, the 0x8 bit being the leftmost of the four columns, and paints
// every set bit as a kLabelScale-square block of ink; there is no clipping, so the text must fit
// inside the image.
void draw_text(std::vector<uint8_t>& img, int img_w, int x, int y, const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        for (int gy = 0; gy < 8; gy++) {
            const uint8_t bits = text_glyph_4x8(static_cast<unsigned char>(text[i]), gy);
            for (int gx = 0; gx < 4; gx++) {
                if (!(bits & (0x8 >> gx))) continue;
                for (int sy = 0; sy < kLabelScale; sy++) {
                    for (int sx = 0; sx < kLabelScale; sx++) {
                        const int px = x + (int(i) * 4 + gx) * kLabelScale + sx;
                        const int py = y + gy * kLabelScale + sy;
                        uint8_t* p = img.data() + (size_t(py) * img_w + px) * 3;
                        p[0] = p[1] = p[2] = kInk;
                    }
                }
            }
        }
    }
}
}  // namespace

// Reduces a 320 x 200 RGB picture to 40 x 25 blocks of 8 x 8 pixels, each holding its rounded
// channel means; a block summing to 2,000 in one channel stores (2000 + 32) / 64 = 31.
SceneSignature scene_signature(const uint8_t* rgb) {
    SceneSignature s;
    s.rgb.resize(40 * 25 * 3);
    for (int by = 0; by < 25; by++) {
        for (int bx = 0; bx < 40; bx++) {
            unsigned sum[3] = {0, 0, 0};
            for (int y = 0; y < 8; y++) {
                const uint8_t* row = rgb + (size_t(by * 8 + y) * 320 + bx * 8) * 3;
                for (int x = 0; x < 8; x++)
                    for (int c = 0; c < 3; c++) sum[c] += row[x * 3 + c];
            }
            for (int c = 0; c < 3; c++) s.rgb[(by * 40 + bx) * 3 + c] = uint8_t((sum[c] + 32) / 64);
        }
    }
    return s;
}

// The mean absolute channel difference scaled to 0..1; signatures of different sizes, or empty
// ones, count as wholly different (1.0).
double scene_difference(const SceneSignature& a, const SceneSignature& b) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1.0;
    uint64_t total = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) total += uint64_t(std::abs(a.rgb[i] - b.rgb[i]));
    return double(total) / (255.0 * double(a.rgb.size()));
}

// The share of blocks in which any channel moved by more than threshold; one channel over the
// threshold is enough to count the block, so the break stops counting it twice.
double changed_blocks(const SceneSignature& a, const SceneSignature& b, int threshold) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1.0;
    size_t changed = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        for (size_t c = 0; c < 3; c++) {
            if (std::abs(a.rgb[i + c] - b.rgb[i + c]) > threshold) {
                changed++;
                break;
            }
        }
    }
    return double(changed) / double(a.rgb.size() / 3);
}

bool SceneDetector::feed(const SceneSignature& sig, OscTicks t, double& score) {
    const uint8_t brightest = *std::max_element(sig.rgb.begin(), sig.rgb.end());
    // A picture is blank when even its brightest block mean stays below blank_level of full scale;
    // blank pictures never become thumbnails.
    const bool blank = brightest < config_.blank_level * 255;
    // The first picture is always a key, with score 1.0, and every time mark starts at it.
    if (!started_) {
        started_ = true;
        previous_ = key_ = sig;
        keys_.push_back(sig);
        moving_since_ = change_start_ = scene_start_ = last_take_ = t;
        blank_ = blank;
        score = 1.0;
        return true;
    }
    const bool still = scene_difference(sig, previous_) < config_.still_difference;
    previous_ = sig;
    // Movement that follows a settled stretch restarts the clock that the busy test measures.
    if (!still && still_ >= config_.settle_frames) moving_since_ = t;
    // A change after a quiet stretch, or the first picture after black, begins a scene
    // (a cut, a slide, a fade in); steps of one fade or animation do not.
    if (!still && (still_ >= config_.quiet_frames || blank_)) change_start_ = t;
    blank_ = blank;
    still_ = still ? still_ + 1 : 0;
    // Settled, and looked at again every settling period while still: a caption that
    // appears over a still picture may change it too little to count as movement.
    const bool settled = still_ > 0 && still_ % config_.settle_frames == 0;
    // Continuous movement for busy_s seconds is examined as well, so a long animation still yields
    // thumbnails.
    const bool busy = still_ == 0 && seconds_from_osc(t - moving_since_) >= config_.busy_s;
    if (!settled && !busy) return false;

    const auto differs = [&](const SceneSignature& key, double& mean, double& blocks) {
        mean = scene_difference(sig, key);
        blocks = changed_blocks(sig, key, config_.block_change);
        return mean >= config_.new_scene || blocks >= config_.new_blocks;
    };
    double from_key = 0, blocks = 0;
    // The candidate must differ from the current key, and the loop also checks it against every
    // earlier key (the last entry of keys_ equals key_), so a return to a scene already taken is
    // not taken again.
    bool take = !blank && differs(key_, from_key, blocks);
    double m, b;
    for (size_t i = 0; take && i + 1 < keys_.size(); i++) take = differs(keys_[i], m, b);
    if (busy) moving_since_ = t;  // look again after another stretch of change
    if (!take) return false;
    key_ = sig;
    keys_.push_back(sig);
    score = std::max(from_key, blocks);
    scene_start_ = start_for(t);
    last_take_ = t;
    return true;
}

// Example: a change that began at tick 100 after a take at tick 80 gives 100 for a picture at tick
// 150; had it begun at tick 70, the picture's own time 150 is used.
OscTicks SceneDetector::start_for(OscTicks t) const {
    // A change that began before the last thumbnail was taken (a caption too faint to
    // count as movement) has no start of its own: the picture's time stands for it.
    return change_start_ > last_take_ && change_start_ <= t ? change_start_ : t;
}

// Each output pixel averages the source pixels it covers, partial edge pixels weighted by the
// share they cover; mapping 3 pixels onto 2 gives the first output weights 2/3 and 1/3 for source
// pixels 0 and 1.
std::vector<uint8_t> downscale_rgb(const uint8_t* rgb, int w, int h, int out_w, int out_h) {
    // Separable box filter with fractional edges: columns first, then rows.
    auto weights = [](int n, int out_n, int o, int& first, std::vector<double>& wts) {
        const double a = double(o) * n / out_n, b = double(o + 1) * n / out_n;
        first = int(std::floor(a));
        const int last = std::min(n - 1, int(std::ceil(b)) - 1);
        wts.clear();
        for (int i = first; i <= last; i++)
            wts.push_back((std::min(b, double(i + 1)) - std::max(a, double(i))) / (b - a));
    };
    std::vector<double> cols(size_t(out_w) * h * 3);
    std::vector<double> wts;
    for (int ox = 0; ox < out_w; ox++) {
        int first;
        weights(w, out_w, ox, first, wts);
        for (int y = 0; y < h; y++) {
            for (int c = 0; c < 3; c++) {
                double v = 0;
                for (size_t k = 0; k < wts.size(); k++)
                    v += wts[k] * rgb[(size_t(y) * w + first + int(k)) * 3 + c];
                cols[(size_t(y) * out_w + ox) * 3 + c] = v;
            }
        }
    }
    std::vector<uint8_t> out(size_t(out_w) * out_h * 3);
    for (int oy = 0; oy < out_h; oy++) {
        int first;
        weights(h, out_h, oy, first, wts);
        for (int x = 0; x < out_w; x++) {
            for (int c = 0; c < 3; c++) {
                double v = 0;
                for (size_t k = 0; k < wts.size(); k++)
                    v += wts[k] * cols[(size_t(first + int(k)) * out_w + x) * 3 + c];
                out[(size_t(oy) * out_w + x) * 3 + c] = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
            }
        }
    }
    return out;
}

ContactSheet::ContactSheet(std::string path, size_t max_thumbnails, SceneDetectorConfig config)
    : path_(std::move(path)), max_(std::max<size_t>(max_thumbnails, 2)), detector_(config) {}

void ContactSheet::take(OscTicks t, OscTicks start, double score,
                        const std::vector<uint8_t>& rgb) {
    Thumbnail th;
    th.time = t;
    th.start = start;
    th.score = score;
    // The 320 x 200 size matches scene_signature's input, which assumes frame_to_rgb returns that
    // size.
    th.rgb = downscale_rgb(rgb.data(), 320, 200, kThumbWidth, kThumbHeight);
    thumbs_.push_back(std::move(th));
}

void ContactSheet::on_frame(const Frame& frame) {
    // Most retraces show the picture of the one before: then its colours and signature
    // are those of the last, and only the detector needs to see it again.
    const bool text = frame.mode != 0x13;
    const uint8_t* data = text ? reinterpret_cast<const uint8_t*>(frame.text) : frame.pixels;
    const size_t size = text ? 80 * 25 : 64000;
    // A retrace counts as unchanged only if its mode, its raw text or pixel bytes and its 768-byte
    // palette all match the last ones; a frame without data or without a palette is always
    // converted again.
    const bool same = last_time_ >= 0 && frame.mode == last_mode_ && data && frame.dac &&
                      (text ? last_text_ : last_pixels_).size() == size &&
                      std::memcmp(data, (text ? last_text_ : last_pixels_).data(), size) == 0 &&
                      last_dac_.size() == 768 && std::memcmp(frame.dac, last_dac_.data(), 768) == 0;
    if (same) {
        double score = 0;
        last_is_key_ = detector_.feed(last_sig_, frame.time, score);
        if (last_is_key_) {
            take(frame.time, detector_.scene_start(), score, last_rgb_);
            key_sig_ = last_sig_;
        }
        last_time_ = frame.time;
        return;
    }
    last_mode_ = frame.mode;
    // The raw bytes and the palette are kept so that the next retrace can be compared without
    // converting it.
    if (data) (text ? last_text_ : last_pixels_).assign(data, data + size);
    if (frame.dac) last_dac_.assign(frame.dac, frame.dac + 768);
    std::vector<uint8_t> rgb = frame_to_rgb(frame);
    const SceneSignature sig = scene_signature(rgb.data());
    double score = 0;
    last_is_key_ = detector_.feed(sig, frame.time, score);
    if (last_is_key_) {
        take(frame.time, detector_.scene_start(), score, rgb);
        key_sig_ = sig;
    }
    // The RGB picture and its signature stay with the object for the shortcut above and for the
    // last picture on_end may add.
    last_rgb_.swap(rgb);
    last_sig_ = sig;
    last_time_ = frame.time;
}

void ContactSheet::on_end(OscTicks) {
    // written_ makes a second call do nothing once the sheet has been written.
    if (written_) return;
    // The last picture, unless the last thumbnail shows it already.
    if (last_time_ >= 0 && !last_is_key_ &&
        scene_difference(last_sig_, key_sig_) >= SceneDetectorConfig{}.still_difference)
        take(last_time_, detector_.start_for(last_time_), 1.0, last_rgb_);
    if (thumbs_.size() > max_) {
        // Keep the first and the last, and the scenes that differ most from their
        // predecessors, in time order.
        std::vector<size_t> middle;
        for (size_t i = 1; i + 1 < thumbs_.size(); i++) middle.push_back(i);
        // A stable sort puts the highest scores first, earlier thumbnails winning ties; sorting
        // the indices again afterwards restores time order.
        std::stable_sort(middle.begin(), middle.end(),
                         [&](size_t a, size_t b) { return thumbs_[a].score > thumbs_[b].score; });
        middle.resize(max_ - 2);
        std::sort(middle.begin(), middle.end());
        std::vector<Thumbnail> kept;
        kept.push_back(std::move(thumbs_.front()));
        for (size_t i : middle) kept.push_back(std::move(thumbs_[i]));
        kept.push_back(std::move(thumbs_.back()));
        thumbs_.swap(kept);
    }
    if (thumbs_.empty() || path_.empty()) return;
    int w = 0, h = 0;
    const std::vector<uint8_t> img = compose(w, h);
    std::string why;
    written_ = write_png_rgb(path_, w, h, img.data(), &why);
    if (!written_) error_ = path_ + ": cannot write the contact sheet: " + why;
}

std::vector<uint8_t> ContactSheet::compose(int& width, int& height) const {
    const int n = int(thumbs_.size());
    // At most kColumns per row: 8 thumbnails make 6 columns and 2 rows, 3 make a single row of 3.
    const int cols = std::max(1, std::min(kColumns, n));
    const int rows = std::max(1, (n + cols - 1) / cols);
    const int cell_w = kThumbWidth + kMargin, cell_h = kThumbHeight + kLabelHeight + kMargin;
    width = kMargin + cols * cell_w;
    height = kMargin + rows * cell_h;
    std::vector<uint8_t> img(size_t(width) * height * 3, kBackground);
    for (int i = 0; i < n; i++) {
        const Thumbnail& th = thumbs_[size_t(i)];
        const int x0 = kMargin + (i % cols) * cell_w, y0 = kMargin + (i / cols) * cell_h;
        for (int y = 0; y < kThumbHeight; y++)
            std::copy_n(th.rgb.data() + size_t(y) * kThumbWidth * 3, kThumbWidth * 3,
                        img.data() + (size_t(y0 + y) * width + x0) * 3);
        char label[32];
        // The label gives the start of the scene in seconds, not the time the thumbnail was taken.
        std::snprintf(label, sizeof label, "%.2f s", seconds_from_osc(th.start));
        draw_text(img, width, x0, y0 + kThumbHeight + 3, label);
    }
    return img;
}

}  // namespace platform
