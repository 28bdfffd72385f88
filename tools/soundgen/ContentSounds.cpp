/*
 * Synthesises numbered sounds as seamless loops and encodes them as Ogg. Table gives length and
 * channels, Synthesize seeds a generator from the number and runs the matching recipe into a
 * CLoop, ToPcm scales the mix to 16-bit samples, and Encode packs them. No seam is heard because
 * loop tones run whole cycles, events wrap past the end and noise is filtered round the loop. A
 * recipe draws from one generator in sequence, so adding or moving a draw changes what follows in
 * that sound. CheckRules tests the table without synthesising anything.
 */
#include "ContentSounds.h"

#include "Random.h"
#include "SoundSynth.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ContentSounds
{
namespace
{
const double Pi = 3.14159265358979323846;
const int Rate = 44100;

// One loop of one channel, with the loop's own sine table: a tone of whole cycles read through
// it returns to exactly the sample it started from.
class CLoop
{
public:
    // m_sine holds one cycle stretched over the full loop, so an index into it is a phase in units
    // of 1 / frames of a cycle. frames must be above 0.
    explicit CLoop(long frames) : m_samples(size_t(frames), 0.0), m_sine(size_t(frames))
    {
        for (long i = 0; i < frames; ++i)
            m_sine[size_t(i)] = std::sin(2.0 * Pi * double(i) / double(frames));
    }

    long Frames() const { return long(m_samples.size()); }
    // The whole number of cycles over the loop nearest to a frequency.
    long Cycles(double hz) const { return std::max(1L, std::lround(hz * double(Frames()) / Rate)); }
    // `phase` counts table frames, so Frames() / 4 is a quarter cycle, and it must not be
    // negative. In a 4 s loop (176400 frames) 3 cycles at i = 147000 give 441000, remainder 88200:
    // half a cycle, a zero crossing.
    double Sine(long cycles, long i, long phase = 0) const
    {
        const uint64_t n = uint64_t(Frames());
        return m_sine[size_t((uint64_t(cycles) * uint64_t(i) + uint64_t(phase)) % n)];
    }
    // The table itself: sin(2 pi index / frames), index below frames.
    double SineAt(uint64_t index) const { return m_sine[size_t(index)]; }
    double& operator[](long i) { return m_samples[size_t(i)]; }
    // Adds a sound that starts at frame `start`; what runs past the end goes on at the start.
    void AddEvent(long start, const std::vector<double>& event, double gain)
    {
        // `start` must not be negative. The remainder is taken per sample, so an event longer than
        // the loop goes round more than once.
        const long n = Frames();
        for (size_t i = 0; i < event.size(); ++i)
            m_samples[size_t((start + long(i)) % n)] += gain * event[i];
    }
    std::vector<double>& Samples() { return m_samples; }

private:
    std::vector<double> m_samples;
    std::vector<double> m_sine;
};

std::vector<double> WhiteNoise(long frames, ContentKit::Random& random)
{
    std::vector<double> noise(static_cast<size_t>(frames));
    for (double& v : noise)
        v = double(random.Range(-1.0f, 1.0f));
    return noise;
}

// A one-pole low pass run round the loop: the first pass only settles the filter, so the
// second starts from the state the end of the loop leaves and the result has no seam.
std::vector<double> LowPassLoop(const std::vector<double>& x, double a)
{
    // `a` sets the cutoff, roughly a * Rate / (2 pi): 0.02 is about 140 Hz. One pass is enough to
    // settle, since the smallest value in use, 0.0002, has a time constant of 5000 frames against
    // loops of several seconds.
    std::vector<double> y(x.size());
    double state = 0.0;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < x.size(); ++i)
        {
            state += a * (x[i] - state);
            y[i] = state;
        }
    return y;
}

// Filtering twice gives a steeper slope. The lower band is taken from the same white noise, so
// what both filters let through largely cancels and the band between the cutoffs remains; separate
// noise would add to it instead. aLow = 0 means no lower limit.
std::vector<double> BandNoise(long frames, ContentKit::Random& random, double aLow, double aHigh)
{
    const std::vector<double> white = WhiteNoise(frames, random);
    std::vector<double> high = LowPassLoop(LowPassLoop(white, aHigh), aHigh);
    if (aLow > 0.0)
    {
        const std::vector<double> low = LowPassLoop(LowPassLoop(white, aLow), aLow);
        for (size_t i = 0; i < high.size(); ++i)
            high[i] -= low[i];
    }
    return high;
}

// A bubble: a decaying sine whose pitch rises as it closes.
std::vector<double> Bubble(double hz, double seconds)
{
    std::vector<double> event(static_cast<size_t>(seconds * Rate));
    double phase = 0.0;
    for (size_t i = 0; i < event.size(); ++i)
    {
        const double t = double(i) / Rate;
        // The phase is summed step by step because the pitch moves, from hz to 2.2 times hz: 1000
        // to 2200, for example. Computing sin(2 pi f(t) t) would overshoot that range.
        phase += 2.0 * Pi * hz * (1.0 + 1.2 * t / seconds) / Rate;
        const double attack = std::min(1.0, t / 0.002);
        event[i] = attack * std::exp(-5.0 * t / seconds) * std::sin(phase);
    }
    return event;
}

// A sonar ping: a pure tone with a quick attack and a long ring.
std::vector<double> Ping(double hz, double tau, double seconds)
{
    std::vector<double> event(static_cast<size_t>(seconds * Rate));
    for (size_t i = 0; i < event.size(); ++i)
    {
        const double t = double(i) / Rate;
        const double ring = std::sin(2.0 * Pi * hz * t) + 0.25 * std::sin(2.0 * Pi * hz * 2.0 * t);
        event[i] = std::min(1.0, t / 0.004) * std::exp(-t / tau) * ring;
    }
    return event;
}

// A whistle sweeping through three pitches under a smooth envelope.
std::vector<double> Whistle(double hzStart, double hzPeak, double hzEnd, double seconds)
{
    std::vector<double> event(static_cast<size_t>(seconds * Rate));
    double phase = 0.0;
    for (size_t i = 0; i < event.size(); ++i)
    {
        const double u = double(i) / double(event.size());
        // Two straight lines meet at the peak: for 7000, 12000 and 9000 the pitch is 9500 at u =
        // 0.25 and 10500 at 0.75. The vibrato below makes nine swings of 300 Hz per whistle,
        // whatever its length.
        const double hz = u < 0.5 ? hzStart + (hzPeak - hzStart) * (2.0 * u) : hzPeak + (hzEnd - hzPeak) * (2.0 * u - 1.0);
        phase += 2.0 * Pi * (hz + 300.0 * std::sin(2.0 * Pi * 9.0 * u)) / Rate;
        const double envelope = std::sin(Pi * u);
        event[i] = envelope * envelope * std::sin(phase);
    }
    return event;
}

std::vector<double> Click(ContentKit::Random& random, double seconds)
{
    // The extra frame keeps even a very short click from being empty: 0.0004 s is 17.64 frames,
    // cut to 17, plus 1.
    std::vector<double> event(static_cast<size_t>(seconds * Rate) + 1);
    for (size_t i = 0; i < event.size(); ++i)
        event[i] = std::exp(-8.0 * double(i) / double(event.size())) * double(random.Range(-1.0f, 1.0f));
    return event;
}

void AddBubbles(CLoop& loop, ContentKit::Random& random, int count, double hzLow, double hzHigh, double gain)
{
    for (int i = 0; i < count; ++i)
    {
        const long start = long(random.Below(uint32_t(loop.Frames())));
        const double hz = double(random.Range(float(hzLow), float(hzHigh)));
        const double seconds = double(random.Range(0.03f, 0.09f));
        loop.AddEvent(start, Bubble(hz, seconds), gain * double(random.Range(0.3f, 1.0f)));
    }
}

void AddNoise(CLoop& loop, const std::vector<double>& noise, double gain)
{
    for (long i = 0; i < loop.Frames(); ++i)
        loop[i] += gain * noise[size_t(i)];
}

// The diesel: a low firing note with its harmonics, pulsing, over a rumble.
void Engine(CLoop& loop, ContentKit::Random& random)
{
    // Harmonic k runs fundamental * k cycles, still a whole number, so it closes with the loop: 31
    // Hz over 9 s is 279 cycles.
    const long fundamental = loop.Cycles(31.0);
    const long pulse = loop.Cycles(6.5);
    const std::vector<double> rumble = BandNoise(loop.Frames(), random, 0.0, 0.02);
    // Random phases keep the ten harmonics from peaking at the same frame, which would make ToPcm
    // turn the whole sound down.
    std::vector<long> phases;
    for (int k = 1; k <= 10; ++k)
        phases.push_back(long(random.Below(uint32_t(loop.Frames()))));
    for (long i = 0; i < loop.Frames(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 10; ++k)
            v += std::pow(double(k), -0.8) * loop.Sine(fundamental * k, i, phases[size_t(k - 1)]);
        const double beat = 0.75 + 0.25 * loop.Sine(pulse, i);
        loop[i] += beat * (0.5 * v + 2.5 * rumble[size_t(i)]);
    }
}

void Bubbles(CLoop& loop, ContentKit::Random& random)
{
    AddNoise(loop, BandNoise(loop.Frames(), random, 0.01, 0.08), 0.15);
    AddBubbles(loop, random, 45, 500.0, 2000.0, 1.0);
}

// Water streaming off the hull as the boat rises: a swelling wash with bubbles in it.
void Emersion(CLoop& loop, ContentKit::Random& random)
{
    const std::vector<double> wash = BandNoise(loop.Frames(), random, 0.01, 0.2);
    // Two swells per loop. The phase of a quarter cycle below turns the sine into a cosine, so in
    // the 6 s loop the wash is loudest at 0 and 3 s and falls to 0.2 at 1.5 and 4.5 s.
    const long swell = 2;
    for (long i = 0; i < loop.Frames(); ++i)
        loop[i] += (0.6 + 0.4 * loop.Sine(swell, i, loop.Frames() / 4)) * 3.0 * wash[size_t(i)];
    AddBubbles(loop, random, 25, 300.0, 1200.0, 0.5);
}

// Waves and wind at the surface: surges of low noise and a thin hiss.
void AmbientAbove(CLoop& loop, ContentKit::Random& random)
{
    const std::vector<double> waves = BandNoise(loop.Frames(), random, 0.0, 0.03);
    const std::vector<double> hiss = BandNoise(loop.Frames(), random, 0.15, 0.6);
    // Whole cycles per loop without a common divisor, so their sum does not repeat within it.
    // Three swings of 0.3 keep `swell` between 0.1 and 1.9, above zero.
    const long surges[] = {3, 4, 5};
    for (long i = 0; i < loop.Frames(); ++i)
    {
        double swell = 1.0;
        for (long c : surges)
            swell += 0.3 * loop.Sine(c, i, c * 977);
        loop[i] += swell * (3.0 * waves[size_t(i)] + 0.4 * hiss[size_t(i)]);
    }
}

// The deep: a slow rumble, a far hum and now and then a low bubble.
void AmbientUnder(CLoop& loop, ContentKit::Random& random)
{
    const std::vector<double> deep = BandNoise(loop.Frames(), random, 0.0, 0.004);
    const std::vector<double> murmur = BandNoise(loop.Frames(), random, 0.004, 0.03);
    const long hum = loop.Cycles(55.0);
    for (long i = 0; i < loop.Frames(); ++i)
        loop[i] += 12.0 * deep[size_t(i)] + 1.5 * murmur[size_t(i)] + 0.02 * loop.Sine(hum, i);
    AddBubbles(loop, random, 10, 200.0, 500.0, 0.15);
}

// The volcano: a heaving rumble with crackles.
void Volcano(CLoop& loop, ContentKit::Random& random)
{
    const std::vector<double> rumble = BandNoise(loop.Frames(), random, 0.0, 0.003);
    const std::vector<double> heave = BandNoise(loop.Frames(), random, 0.0, 0.0002);
    // Dividing by the peak brings the heave to -1..1, so the rumble swings between 0.4 and 1; the
    // tiny start value rules out a division by zero.
    double heavePeak = 1e-9;
    for (double v : heave)
        heavePeak = std::max(heavePeak, std::fabs(v));
    for (long i = 0; i < loop.Frames(); ++i)
        loop[i] += (0.7 + 0.3 * heave[size_t(i)] / heavePeak) * 15.0 * rumble[size_t(i)];
    for (int i = 0; i < 60; ++i)
        loop.AddEvent(long(random.Below(uint32_t(loop.Frames()))), Click(random, double(random.Range(0.002f, 0.008f))),
                      double(random.Range(0.05f, 0.3f)));
}

void Sonar(CLoop& loop, double hz, const std::vector<double>& pings, double echo)
{
    // A ping at 0.05 s ends at 3.95 s, inside the 4 s loop. The second sonar's ping at 0.4 s also
    // lasts 3.9 s, so its tail rings on over the first 0.3 s.
    for (double t : pings)
        loop.AddEvent(long(t * Rate), Ping(hz, 0.45, 3.9), 1.0);
    loop.AddEvent(long(echo * Rate), Ping(hz, 0.6, 2.2), 0.3);
}

void Dolphin(CLoop& loop, ContentKit::Random& random)
{
    loop.AddEvent(long(0.5 * Rate), Whistle(7000.0, 12000.0, 9000.0, 0.7), 0.8);
    loop.AddEvent(long(2.3 * Rate), Whistle(9000.0, 11000.0, 6500.0, 0.5), 0.7);
    loop.AddEvent(long(4.2 * Rate), Whistle(6000.0, 10500.0, 8000.0, 0.8), 0.8);
    // The click trains fall in the pauses between the whistles. With 19 gaps of at most 0.03 s a
    // train lasts under 0.6 s, so the last one ends before the 6 s loop does.
    for (double train : {1.4, 3.3, 5.1})
    {
        double t = train;
        for (int i = 0; i < 20; ++i)
        {
            loop.AddEvent(long(t * Rate), Click(random, 0.0004), 0.9);
            t += double(random.Range(0.012f, 0.03f));
        }
    }
}

// The propellers: cavitation hiss throbbing with the blades, over a low churn.
void Propeller(CLoop& loop, ContentKit::Random& random)
{
    const std::vector<double> hiss = BandNoise(loop.Frames(), random, 0.1, 0.7);
    const std::vector<double> churn = BandNoise(loop.Frames(), random, 0.0, 0.02);
    const long blades = loop.Cycles(14.0);
    for (long i = 0; i < loop.Frames(); ++i)
    {
        // Squaring the throb sharpens the pulses and lets the hiss die away between blades; the
        // churn stays steady.
        const double throb = 0.5 + 0.5 * loop.Sine(blades, i);
        loop[i] += throb * throb * 0.8 * hiss[size_t(i)] + 2.0 * churn[size_t(i)];
    }
}

// A music loop: four pad chords that cross-fade round the loop, a bass under them and bell notes
// panned over them.
struct TMusic
{
    double root;                  // Hz
    int chords[4][4];             // semitones from the root
    int scale[5];                 // bell notes, semitones from the root
    double bellChance;
};

// Both loops must have the same length, since positions and the sine table are taken from `left`
// for both channels.
void Music(CLoop& left, CLoop& right, const TMusic& music, ContentKit::Random& random)
{
    const long n = left.Frames();
    const long slot = n / 4;
    // Neighbouring chords' squared cosines add up to one.
    std::vector<double> window(static_cast<size_t>(2 * slot));
    // Halfway between two chord centres d is half a slot, and cos(pi / 4) squared gives 0.5 to
    // each chord.
    for (long d = -slot; d < slot; ++d)
    {
        const double w = std::cos(Pi * double(d) / double(2 * slot));
        window[size_t(d + slot)] = w * w;
    }
    for (int c = 0; c < 4; ++c)
    {
        const long centre = slot * c + slot / 2;
        for (int note = 0; note < 5; ++note)
        {
            const bool bass = note == 4;
            const double hz = bass ? music.root * 0.5 * std::pow(2.0, music.chords[c][0] / 12.0)
                                   : music.root * std::pow(2.0, music.chords[c][note] / 12.0);
            const long cycles = left.Cycles(hz);
            // The right channel sounds 0.3% sharper, which widens the pad; the minimum of one
            // cycle makes the two differ even on low notes. 110 Hz over 32 s is 3520 cycles, the
            // right one 3531.
            const long detune = std::max(1L, left.Cycles(hz * 1.003) - cycles);
            const int partials = bass ? 2 : 5;
            const double gain = bass ? 0.5 : 0.18;
            // For the first chord centre - slot is negative, and % keeps the sign in C++, hence
            // the added n. In a 32 s loop -176400 becomes 1234800, so that chord fades in at the
            // end of the loop.
            const long first = ((centre - slot) % n + n) % n;
            // Each partial steps through the sine table from the window's first frame.
            for (int k = 1; k <= partials; ++k)
            {
                const double a = gain * std::pow(0.55, k - 1);
                // Steps are reduced below n, so a phase plus a step stays below 2n and one
                // subtraction can replace the remainder in the inner loop.
                const uint64_t stepLeft = uint64_t(cycles * k) % uint64_t(n);
                const uint64_t stepRight = uint64_t((cycles + detune) * k) % uint64_t(n);
                // This is the phase the tone has at frame `first` when counted from frame 0. A
                // step times n is a multiple of n, so going past the loop end makes no jump.
                uint64_t phaseLeft = (stepLeft * uint64_t(first)) % uint64_t(n);
                uint64_t phaseRight = (stepRight * uint64_t(first) + uint64_t(n / 7)) % uint64_t(n);
                long i = first;
                for (long d = -slot; d < slot; ++d)
                {
                    const double w = window[size_t(d + slot)];
                    left[i] += a * w * left.SineAt(phaseLeft);
                    right[i] += a * w * left.SineAt(phaseRight);
                    phaseLeft += stepLeft;
                    if (phaseLeft >= uint64_t(n))
                        phaseLeft -= uint64_t(n);
                    phaseRight += stepRight;
                    if (phaseRight >= uint64_t(n))
                        phaseRight -= uint64_t(n);
                    if (++i == n)
                        i = 0;
                }
            }
        }
    }
    // About one beat per second, rounded to a multiple of four so that a chord holds whole beats:
    // 32 for 32 s, 8 to a chord.
    const long beats = 4 * long(std::lround(double(n) / Rate / 4.0));
    for (long b = 0; b < beats; ++b)
    {
        if (random.Uniform() >= float(music.bellChance))
            continue;
        const double hz = music.root * 2.0 * std::pow(2.0, music.scale[random.Below(5)] / 12.0);
        // The partial at 2.76 times the pitch is not a harmonic, which gives the strike a metallic
        // edge; it dies away four times as fast as the note.
        std::vector<double> bell(static_cast<size_t>(3.0 * Rate));
        for (size_t i = 0; i < bell.size(); ++i)
        {
            const double t = double(i) / Rate;
            bell[i] = std::min(1.0, t / 0.003) * std::exp(-t / 0.9) *
                      (std::sin(2.0 * Pi * hz * t) + 0.3 * std::sin(2.0 * Pi * hz * 2.76 * t) * std::exp(-t / 0.3));
        }
        // Equal-power panning: the squares of cosine and sine add up to 1, so loudness does not
        // change with the position.
        const double pan = double(random.Range(0.15f, 0.85f)) * Pi / 2.0;
        const long start = b * n / beats;
        left.AddEvent(start, bell, 0.25 * std::cos(pan));
        right.AddEvent(start, bell, 0.25 * std::sin(pan));
    }
}

// Indexed by sound number - 228, so the order is fixed. The first note of a chord also sets the
// bass, an octave below it. -5 semitones from 146.83 Hz is 110 Hz.
const TMusic MusicOf[4] = {
    // 228, the cove: dark and slow, D minor.
    {146.83, {{0, 7, 12, 15}, {-4, 3, 8, 12}, {-2, 5, 10, 14}, {-5, 2, 7, 10}}, {0, 3, 5, 7, 10}, 0.35},
    // 229, the towers: open fifths, E.
    {164.81, {{0, 7, 11, 14}, {-3, 4, 9, 12}, {-7, 0, 4, 11}, {-5, 2, 7, 11}}, {0, 2, 4, 7, 9}, 0.4},
    // 230, the galleon: A minor, a little brighter.
    {110.0, {{0, 7, 12, 15}, {-2, 5, 10, 14}, {-4, 3, 8, 12}, {-5, 2, 7, 14}}, {0, 3, 7, 10, 12}, 0.45},
    // 231, the boat and the open sea: C major sevenths.
    {130.81, {{0, 7, 11, 16}, {-3, 4, 9, 12}, {5, 9, 12, 16}, {-5, 2, 7, 11}}, {0, 2, 4, 7, 9}, 0.3},
};

// One peak is taken over all channels, so scaling keeps the stereo balance. Frames are interleaved
// in channel order, and the channels must be equally long. A peakLevel of 0.7 puts the largest
// sample at 22937; the tiny start value covers silence.
std::vector<int16_t> ToPcm(std::vector<CLoop*> channels, double peakLevel)
{
    double peak = 1e-9;
    for (CLoop* channel : channels)
        for (double v : channel->Samples())
            peak = std::max(peak, std::fabs(v));
    const double scale = peakLevel / peak * 32767.0;
    const long frames = channels.front()->Frames();
    std::vector<int16_t> pcm;
    pcm.reserve(size_t(frames) * channels.size());
    for (long i = 0; i < frames; ++i)
        for (CLoop* channel : channels)
            pcm.push_back(int16_t(std::clamp(std::lround((*channel)[i] * scale), -32767L, 32767L)));
    return pcm;
}

long Seconds(double s)
{
    return long(std::lround(s * Rate));
}
}

// Built on first use and then unchanged, so the pointers Find returns stay valid.
const std::vector<TSound>& Table()
{
    static const std::vector<TSound> table = {
        {200, "engine", 1, Rate, Seconds(9.0)},
        {201, "propeller bubbles", 1, Rate, Seconds(6.0)},
        {217, "emersion", 1, Rate, Seconds(6.0)},
        {219, "ambience above the water", 1, Rate, Seconds(14.0)},
        {220, "ambience under the water", 1, Rate, Seconds(14.0)},
        {223, "volcano", 1, Rate, Seconds(5.0)},
        {224, "sonar", 1, Rate, Seconds(4.0)},
        {225, "second sonar", 1, Rate, Seconds(4.0)},
        {226, "dolphin", 1, Rate, Seconds(6.0)},
        {227, "propeller noise", 1, Rate, Seconds(4.0)},
        {228, "cove music", 2, Rate, Seconds(32.0)},
        {229, "towers music", 2, Rate, Seconds(32.0)},
        {230, "galleon music", 2, Rate, Seconds(32.0)},
        {231, "main music", 2, Rate, Seconds(32.0)},
    };
    return table;
}

const TSound* Find(int id)
{
    for (const TSound& sound : Table())
        if (sound.id == id)
            return &sound;
    return nullptr;
}

const std::vector<int>& FullLoad()
{
    static const std::vector<int> ids = {224, 225, 200, 201, 227, 217, 219, 220, 223, 223, 223, 223, 226};
    return ids;
}

long LoadingReads(const TSound& sound)
{
    const long bytes = sound.frames * sound.channels * 2;
    // Rounds up to count a last partial block: 4 s of mono is 352800 bytes and takes 4 reads. The
    // size is that of the 16-bit samples, not of the Ogg data.
    return (bytes + 99999) / 100000;
}

std::string CheckRules()
{
    for (const TSound& sound : Table())
    {
        const bool music = sound.id >= 228;
        const std::string name = "sound " + std::to_string(sound.id) + " (" + sound.szWhat + ")";
        if (sound.id < 200 || sound.id > 231 || (sound.id >= 213 && sound.id <= 216))
            return name + ": numbers are 200 to 212 and 217 to 231 (213 to 216 are control files)";
        if (!music && sound.channels != 1)
            return name + ": a 3-D sound is mono";
        if (music && (sound.channels != 2 || sound.rate != 44100))
            return name + ": music is stereo at 44.1 kHz";
        if (sound.frames < sound.rate)
            return name + ": a loop lasts a second at least";
    }
    long reads = 0;
    for (int id : FullLoad())
    {
        const TSound* pSound = Find(id);
        if (!pSound)
            return "sound " + std::to_string(id) + ": loaded by the product but not in the table";
        reads += LoadingReads(*pSound);
    }
    // A changed length or list shifts this sum. The table as it stands gives 84, with 223 listed
    // four times and adding 5 reads each time.
    if (reads != FullLoadReads)
        return "full load: " + std::to_string(reads) + " reads of 100,000 bytes, the loading total counts " +
               std::to_string(FullLoadReads);
    return std::string();
}

std::vector<int16_t> Synthesize(const TSound& sound)
{
    // Seeded by the number alone, so a sound comes out the same whichever others are made before
    // it.
    ContentKit::Random random(0x50D0u + uint64_t(sound.id), uint64_t(sound.id));
    CLoop loop(sound.frames);
    switch (sound.id)
    {
    case 200: Engine(loop, random); break;
    case 201: Bubbles(loop, random); break;
    case 217: Emersion(loop, random); break;
    case 219: AmbientAbove(loop, random); break;
    case 220: AmbientUnder(loop, random); break;
    case 223: Volcano(loop, random); break;
    case 224: Sonar(loop, 1250.0, {0.05}, 1.7); break;
    case 225: Sonar(loop, 880.0, {0.05, 0.4}, 2.1); break;
    case 226: Dolphin(loop, random); break;
    case 227: Propeller(loop, random); break;
    case 228: case 229: case 230: case 231:
    {
        CLoop right(sound.frames);
        Music(loop, right, MusicOf[sound.id - 228], random);
        return ToPcm({&loop, &right}, 0.6);
    }
    // A new table entry needs a case above too, or it ends in this exception.
    default: throw std::runtime_error("sound " + std::to_string(sound.id) + ": no recipe");
    }
    return ToPcm({&loop}, 0.7);
}

std::string Encode(const TSound& sound)
{
    return SoundSynth::MakeOgg(Synthesize(sound), sound.rate, sound.channels, sound.channels == 2 ? 0.6f : 0.4f, 0x4D560000u + uint32_t(sound.id));
}
}
