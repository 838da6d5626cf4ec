/*
 * Implements WaveCache. The constructor checks the resolution and converts it to whole 1e-5
 * quanta. Tables are found or made per class name and grid phase. Reserved entries get their
 * samples on demand: real ones from the shape's model, complex ones from the shape or from phasor
 * tables that all entries share. Once an entry is computed it drops its shape and only its samples
 * remain. repr lists every stored key.
 */
#include "core/wave_cache.h"

#include "core/phasor.h"
#include "core/hashing.h"
#include "core/math_constants.h"
#include "core/shape.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace wavemint {

// FNV-1a over the value's eight bytes, low byte first, giving each key element a 64-bit hash.
uint64_t fnv1a64(int64_t value) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (bits >> (8 * i)) & 0xffu;
        h *= 0x100000001b3ull;
    }
    return h;
}

size_t EnvFeature::hash_of(const std::vector<int64_t>& v) noexcept {
    // An empty key hashes to 0; otherwise the element hashes are folded in left to right through
    // hash_combine.
    if (v.empty()) return 0;
    uint64_t h = fnv1a64(v[0]);
    for (size_t i = 1; i < v.size(); ++i) {
        const uint64_t e = fnv1a64(v[i]);
        h = hash_combine(h, e);
    }
    return static_cast<size_t>(h);
}

WaveCache::WaveCache(double resolution) : resolution_(resolution), resolution_units_(0) {
    if (resolution <= 0) throw std::invalid_argument("WaveCache resolution must be positive.");
    if (resolution < 1e-5) throw std::invalid_argument("WaveCache resolution is too small.");
    // NaN passes both ordered tests above; the grid arithmetic needs a number.
    if (!std::isfinite(resolution))
        throw std::invalid_argument("WaveCache resolution must be a finite number.");
    // This is checked before llround so that the conversion is defined; for example, a resolution
    // of 2e-5 gives 2 quanta per step.
    if (!fits_int64(resolution / TIME_QUANTUM))
        throw std::invalid_argument(
            "WaveCache resolution is too large: its count of 1e-5 quanta must fit a signed "
            "64-bit integer.");
    resolution_units_ = static_cast<int64_t>(std::llround(resolution / TIME_QUANTUM));
    phasor_tables_ = std::make_shared<PhasorTables>(resolution_);
}

// Division truncates toward zero: with 3 quanta per step, a time of -4 quanta gives index -1, not
// -2.
int64_t WaveCache::grid_index(double t) const { return quanta(t) / resolution_units_; }


namespace {
template <class T>
SampleTable<T>* table_in(NameMap<T>& cache, const std::string& name, int64_t phase) {
    // operator[] creates the name and phase slots on first use. The table is made once and held by
    // shared_ptr, so the returned pointer survives any rehashing of the outer maps.
    auto& table = cache[name][phase];
    if (!table) table = std::make_shared<SampleTable<T>>();
    return table.get();
}
}  // namespace

template <>
SampleTable<float>* WaveCache::table<float>(const std::string& name, int64_t phase) {
    return table_in(real_cache_, name, phase);
}

template <>
SampleTable<cfloat>* WaveCache::table<cfloat>(const std::string& name, int64_t phase) {
    return table_in(complex_cache_, name, phase);
}

SampleTable<cfloat>* WaveCache::lookup_complex_at_zero(const std::string& name) {
    return table<cfloat>(name, 0);
}

void WaveCache::compute(CacheEntry<float>& e) const {
    // Samples go into a new vector that is stored only after the model returns, so a throwing
    // model leaves the entry reserved and its shape kept.
    auto out = std::make_shared<SampleVector<float>>(e.count);
    e.shape->compute_real(out->data(), e.offset, e.count, resolution_);
    e.samples = std::move(out);
    // Once samples exist, the shape is not needed; dropping it releases the entry's reference to
    // it.
    e.shape.reset();
}

void WaveCache::compute(CacheEntry<cfloat>& e) const {
    if (!e.shape) {
        // The phasors of a mix, shared with every entry of the same df and count.
        e.samples = phasor_tables_->get(e.df, e.count);
        return;
    }
    auto out = std::make_shared<SampleVector<cfloat>>(e.count);
    if (const Shape::Carrier* c = e.shape->carrier()) {
        // The carrier's phasors (shared likewise), times the pulse.
        const SampleHandle<cfloat> carrier = phasor_tables_->get(c->df, e.count);
        // The copy is skipped for zero samples, where data() may be null.
        if (e.count) std::memcpy(out->data(), carrier->data(), e.count * sizeof(cfloat));
        e.shape->mix_into_carrier(out->data(), e.offset, e.count, resolution_);
    } else {
        e.shape->compute_complex(out->data(), e.offset, e.count, resolution_);
    }
    e.samples = std::move(out);
    e.shape.reset();
}

namespace {
template <class T>
void print_cache(std::ostringstream& os, const NameMap<T>& cache) {
    for (const auto& [name, phases] : cache) {
        os << "  " << name << ":\n";
        for (const auto& [phase, table] : phases) {
            os << "    " << phase << ":\n";
            for (const auto& entry : *table) {
                os << "      [";
                // Each key is printed as its integer parameters, separated by spaces.
                for (int64_t v : *entry.first.params) os << v << " ";
                os << "]\n";
            }
        }
    }
}
}  // namespace

std::string WaveCache::repr() const {
    std::ostringstream os;
    os << "resolution: " << resolution_ << "\n\n";
    os << "real_cache:\n";
    print_cache(os, real_cache_);
    os << "\ncomplex_cache:\n";
    print_cache(os, complex_cache_);
    return os.str();
}

}  // namespace wavemint
