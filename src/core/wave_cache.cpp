#include "core/wave_cache.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace wavemint {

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

size_t EnvFeature::Hash::operator()(const EnvFeature& f) const noexcept {
    const auto& v = *f.params;
    if (v.empty()) return 0;
    uint64_t h = fnv1a64(v[0]);
    for (size_t i = 1; i < v.size(); ++i) {
        const uint64_t e = fnv1a64(v[i]);
        h ^= e + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return static_cast<size_t>(h);
}

namespace {
std::atomic<uint64_t> next_cache_id{1};
}  // namespace

WaveCache::WaveCache(double resolution)
    : resolution_(resolution), resolution_units_(0), id_(next_cache_id.fetch_add(1)) {
    if (resolution <= 0) throw std::invalid_argument("WaveCache resolution must be positive.");
    if (resolution < 1e-5) throw std::invalid_argument("WaveCache resolution is too small.");
    // NaN passes both ordered tests above; the grid arithmetic needs a number.
    if (!std::isfinite(resolution))
        throw std::invalid_argument("WaveCache resolution must be a finite number.");
    if (!fits_int64(resolution / TIME_QUANTUM))
        throw std::invalid_argument(
            "WaveCache resolution is too large: its count of 1e-5 quanta must fit a signed "
            "64-bit integer.");
    resolution_units_ = static_cast<int64_t>(std::llround(resolution / TIME_QUANTUM));
}

int64_t WaveCache::quanta(double t) { return checked_llround(t / TIME_QUANTUM, "Envelope time"); }

int64_t WaveCache::grid_index(double t) const { return quanta(t) / resolution_units_; }

WaveCache::GridPoint WaveCache::grid_point(double t) const {
    const int64_t a = quanta(t);
    return GridPoint{a / resolution_units_, a % resolution_units_};
}

template <class T>
SampleTable<T>* WaveCache::table_for(NameMap<T>& cache, Memo<T>& memo, const std::string& name,
                                     int64_t phase) {
    for (auto& slot : memo.tables)
        if (slot.table && slot.phase == phase && slot.name == name) return slot.table;
    auto& table = cache[name][phase];
    if (!table) table = std::make_shared<SampleTable<T>>();
    auto& slot = memo.tables[memo.next_table++ % kMemoSlots];
    slot.name = name;
    slot.phase = phase;
    slot.table = table.get();
    return table.get();
}

template <class T>
CacheSlot<T> WaveCache::lookup(NameMap<T>& cache, Memo<T>& memo, const std::string& name,
                               double t) {
    const int64_t a = quanta(t);
    const int64_t q = a / resolution_units_;
    const int64_t phase = a % resolution_units_;
    return CacheSlot<T>{table_for(cache, memo, name, phase), static_cast<double>(q) * resolution_,
                        static_cast<double>(phase) * TIME_QUANTUM};
}

CacheSlot<float> WaveCache::lookup_real(const std::string& name, double t) {
    return lookup(real_cache_, real_memo_, name, t);
}

CacheSlot<cfloat> WaveCache::lookup_complex(const std::string& name, double t) {
    return lookup(complex_cache_, complex_memo_, name, t);
}

SampleTable<cfloat>* WaveCache::lookup_complex_at_zero(const std::string& name) {
    return table_for(complex_cache_, complex_memo_, name, 0);
}

template <class T>
SampleHandle<T> WaveCache::find_in(Memo<T>& memo, SampleTable<T>* table, const EnvFeature& key) {
    // Keys are compared by value: every mixed term has a MixExp of its own,
    // with its own (equal) key vector.
    for (const auto& slot : memo.entries)
        if (slot.table == table && slot.key.params && slot.key == key) return slot.samples;
    auto it = table->find(key);
    if (it == table->end()) return nullptr;
    auto& slot = memo.entries[memo.next_entry++ % kMemoSlots];
    slot.table = table;
    slot.key = key;
    slot.samples = it->second;
    return it->second;
}

SampleHandle<float> WaveCache::find(SampleTable<float>* table, const EnvFeature& key) {
    return find_in(real_memo_, table, key);
}

SampleHandle<cfloat> WaveCache::find(SampleTable<cfloat>* table, const EnvFeature& key) {
    return find_in(complex_memo_, table, key);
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
