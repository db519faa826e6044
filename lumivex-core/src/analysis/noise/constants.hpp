// The f32 constants of the temporal noise model. A fraction is the f32
// quotient of its f32 operands, as the model computes it: the sigma floor is
// 0.3f / 255.0f = 0.0011764707, one ulp above the double 0.3 / 255 rounded.
//
// Owns: these constants. Depends on: nothing. Thread safety: constants.
#pragma once

#include <cstdint>

namespace lumivex::core::analysis::noise {

// Temporal levels at or below this are frames that did not change.
inline constexpr float kSigmaFloor = 0.3f / 255.0f;
// A block whose mean lane-0 difference at its match reaches this is no
// candidate: it moved further than the search reaches (the nearest texture
// matched it), or the picture changed. A limit relative to the block's own
// noise would keep the wrong matches of such a block, whose variance is the
// picture's.
inline constexpr float kStaticMeanLimit = 1.5f / 255.0f;
// A quadrant or cell of an accepted block moved apart from its block when its
// mean difference squared, times its samples, passes this many times its
// variance: four standard errors of its own noise (at exactly four it is
// still). Its block matched, so what is left to see is a part moving on its
// own; an absolute limit would turn away most flat quadrants of a picture
// with strong noise (3/255 is less than one standard error of the mean of 32
// samples at a sigma of 20).
inline constexpr float kMovedErrors = 16.0f;
// Levels below this or above the next are clipped blacks and whites.
inline constexpr float kDarkLimit = 4.0f / 255.0f;
inline constexpr float kBrightLimit = 251.0f / 255.0f;
// A matched block with more than this share of its measured samples at 0.0 or
// 1.0 is clipped: the limits cut its noise short.
inline constexpr float kMaxClippedShare = 1.0f / 32.0f;
// The same share for the chroma stream of an NL-means stream whose levels
// follow what matches leave (ServiceParams::noise_from_matches). Saturated
// colour lies at the limits of chroma's range in every picture with pure
// colours (limited range puts blue's U at 240), and noise of 20 there
// reaches 255 in a sixth of the samples; what the limits cut from the level
// of the rest is given back (truncation_gain), where a reading left out
// leaves the frame level, which counts the colours' edges as noise (34
// levels for a sigma of 10). Luma at the limits is a sky or a highlight the
// camera cut, whose noise the limits cut by far more (a sky at 250 with
// noise of 5 reads 13 percent short at a quarter): luma keeps 1/32.
inline constexpr float kMaxClippedShareOfColour = 1.0f / 4.0f;

// How a reading treats the samples the range's limits cut: the largest share
// a block may hold, and whether its level gives back what the cut took from
// the rest (truncation_gain). Chroma gives it back: its pictures keep within
// 16 to 240, and a sample at 0 or 255 is noise carried past the limit from a
// mean inside. Luma's samples at a limit are most often the picture itself,
// a highlight the camera cut, whose kept samples the cut did not narrow.
struct ClippedSamples {
  float max_share = kMaxClippedShare;
  bool give_back = false;
};
inline constexpr ClippedSamples kLumaClipped{kMaxClippedShare, false};
// The largest clipped share of a channel's samples whose cut a level gives
// back; a larger share gives back this much. What texture the match left in
// the kept pairs is given back with the noise: red and cyan strokes under
// noise of 20 (V at 240 and 16, two fifths of the pairs clipped) read their V
// so far above the noise that NL4D ended it 0.6 dB below its input, where
// at this share it ends within 0.5 dB of the true level's call. Blue's U at
// 240 under noise of 10 clips 14 percent of its pairs.
inline constexpr float kMaxGivenBackShare = 1.0f / 8.0f;
// The matched statistics search each block's match this far on both axes. A
// best match on the edge of that window is the nearest the search offers to
// a block that may have moved further, not the block's own.
inline constexpr uint32_t kMatchRadius = 8;
// How far the frame level may raise a motion search's noise floor above the
// temporal reading: at 2 the photographs of data/ denoise with motion
// compensation as they did under sigma0 (to 0.01 dB; at 1 three of them lost
// up to 0.18 dB in luma), while a picture without noise, which reads none,
// gets a floor of 0.
inline constexpr float kMatchNoiseReach = 2.0f;
// How far above the matched reading a stream whose levels follow it
// (ServiceParams::noise_from_matches) keeps a channel's frame level and block
// floor. Luma's strength tables were set on a frame level that counts the
// photographs' texture (up to twice their reading at a sigma of 5, as the
// motion search's floor found); on natural pictures chroma's frame level
// lies within 3 percent of the reading, so its tables were set on the noise
// itself, and a chroma level above the reading is texture: saturated cells
// panned at a sigma of 20 read 37 levels, and even 1.3 times the noise
// takes the cells half a chroma pixel away in the frames beside the centre
// for matches.
inline constexpr float kLumaLevelReach = kMatchNoiseReach;
inline constexpr float kChromaLevelReach = 1.0f;
// A channel's skip reading (a frame against the frame two before it) stands
// in for its reading a frame apart where it reads more than this share
// lower: on pictures a frame's match leaves the noise alone, the two read
// the same to a few percent (the medians of some hundred blocks), and the
// reading a frame apart stays; where subsampled chroma moved by half a
// sample, the texture the frame before could not cancel reads two to seven
// times the noise.
inline constexpr float kSkipMargin = 0.2f;
// The temporal level is the deviation of a difference of two frames / sqrt 2.
inline constexpr float kSqrt2 = 1.4142135f;

}  // namespace lumivex::core::analysis::noise
