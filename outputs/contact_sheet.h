// A contact sheet: one PNG with a thumbnail of each scene of a run and its virtual
// time under it, so a person sees the whole ending at a glance.
//
// Scenes are found from the pictures alone. Each retrace's picture is reduced to a
// signature (the mean colour of 8 x 8 blocks); successive signatures that barely differ
// mean the picture is still. When a picture has been still for a while (it has settled
// after a fade, a cut or a slide) and differs clearly from the last thumbnail, it
// becomes a thumbnail (a new picture, or a caption or sprite that covers a part of it),
// unless it shows again what an earlier thumbnail shows (a caption gone again). A
// picture that keeps changing (an animation, a caption that moves) is looked at every
// two seconds all the same. Black pictures (the pauses between fades) are not taken. The first and
// the last picture are always on the sheet; when there are more scenes than room, those that differ
// most from their predecessor stay.
//
//     platform::ContactSheet sheet("sheet.png");
//     machine.outputs().add(&sheet);         // on_end writes the PNG
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform {

// Mean colours of 40 x 25 blocks of 8 x 8 pixels, RGB.
struct SceneSignature {
    std::vector<uint8_t> rgb;  // 40 * 25 * 3
};
SceneSignature scene_signature(const uint8_t* rgb320x200);
// Mean absolute difference of two signatures, 0 (same) .. 1.
double scene_difference(const SceneSignature& a, const SceneSignature& b);
// Share of blocks (0..1) in which some component differs by more than `threshold`.
double changed_blocks(const SceneSignature& a, const SceneSignature& b, int threshold);

struct SceneDetectorConfig {
    double still_difference = 0.004;  // successive pictures closer than this: still
    int settle_frames = 35;           // still for this many retraces (0.5 s): settled
    int quiet_frames = 12;            // still this long (0.17 s): the next change starts a scene
    double new_scene = 0.06;          // a settled picture this far from the last key is new,
    double new_blocks = 0.012;        // or with this share of its blocks changed (a caption)
    int block_change = 16;            // a block changed: a component moved this much
    double busy_s = 2.0;              // a picture changing this long without settling is taken
    double blank_level = 0.03;        // brightest block below this: a black picture
};

class SceneDetector {
  public:
    explicit SceneDetector(SceneDetectorConfig config = {}) : config_(config) {}
    // Feeds the next retrace's signature; true when this picture should be a thumbnail.
    // `score` is then how much it differs from the previous thumbnail, 0..1 (1 for the
    // first): the larger of the mean difference and the share of changed blocks.
    bool feed(const SceneSignature& sig, OscTicks t, double& score);
    // When the scene of the last thumbnail began: the first retrace of the change that
    // led to it (after a quiet or black stretch), or the thumbnail's own time when that
    // change cannot be told apart from the previous scene.
    OscTicks scene_start() const { return scene_start_; }
    // The scene start that a thumbnail of the current picture, taken at t, would have.
    OscTicks start_for(OscTicks t) const;

  private:
    SceneDetectorConfig config_;
    bool started_ = false;
    SceneSignature previous_, key_;
    std::vector<SceneSignature> keys_;  // every thumbnail so far
    OscTicks moving_since_ = 0;         // start of the current stretch of change
    int still_ = 0;
    bool blank_ = false;                // the previous picture was black
    OscTicks change_start_ = 0;         // first retrace after the last quiet or black stretch
    OscTicks last_take_ = -1;           // time of the last thumbnail
    OscTicks scene_start_ = 0;
};

class ContactSheet : public FrameSink {
  public:
    struct Thumbnail {
        OscTicks time = 0;   // the picture shown (once settled)
        OscTicks start = 0;  // when its scene began (the label under it)
        double score = 0;
        std::vector<uint8_t> rgb;  // kThumbWidth x kThumbHeight
    };
    static constexpr int kThumbWidth = 160, kThumbHeight = 120;  // the CRT's 4:3

    explicit ContactSheet(std::string path, size_t max_thumbnails = 24,
                          SceneDetectorConfig config = {});
    void on_frame(const Frame& frame) override;
    void on_end(OscTicks end_time) override;

    // The thumbnails chosen so far (after on_end: those on the sheet, in time order).
    const std::vector<Thumbnail>& thumbnails() const { return thumbs_; }
    // The sheet as RGB, width x height.
    std::vector<uint8_t> compose(int& width, int& height) const;
    bool written() const { return written_; }
    // Why the sheet could not be written (empty when it was, or when there was nothing to
    // show).
    const std::string& error() const { return error_; }

  private:
    void take(OscTicks t, OscTicks start, double score, const std::vector<uint8_t>& rgb);
    std::string path_;
    size_t max_;
    SceneDetector detector_;
    std::vector<Thumbnail> thumbs_;
    std::vector<uint8_t> last_rgb_;
    // The last frame's contents, to skip the colour conversion when a picture stands still.
    std::vector<uint8_t> last_pixels_, last_dac_, last_text_;
    uint8_t last_mode_ = 0;
    OscTicks last_time_ = -1;
    SceneSignature last_sig_, key_sig_;
    bool last_is_key_ = false;
    bool written_ = false;
    std::string error_;
};

// Area-averaged reduction of an RGB image (each output pixel the mean of the source
// area it covers).
std::vector<uint8_t> downscale_rgb(const uint8_t* rgb, int w, int h, int out_w, int out_h);

}  // namespace platform
