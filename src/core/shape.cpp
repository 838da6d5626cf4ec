#include "core/shape.h"

#include "core/wave_cache.h"

#include <type_traits>

#include "core/math_constants.h"
#include "core/phasor.h"

namespace wavemint {

namespace {
// The real and the complex cache, chosen by the sample type.
CacheSlot<float> cache_slot(WaveCache& wc, const std::string& name, double t, float) {
    return wc.lookup_real(name, t);
}
CacheSlot<cfloat> cache_slot(WaveCache& wc, const std::string& name, double t, cfloat) {
    return wc.lookup_complex(name, t);
}
}  // namespace

void Shape::mix_into_carrier(cfloat*, double, size_t, double) const {
    throw std::logic_error("mix_into_carrier: the shape has no carrier");
}

cfloat Shape::complex_scale(double first_sample) const {
    const Carrier* c = carrier();
    if (!c) return cfloat(amp, 0.0f);
    return cmul(unit_phasor(carrier_angle(*c, first_sample)), cfloat(amp, 0.0f));
}

SampleHandle<float> Shape::real_model(double offset, size_t count, double dt) const {
    check_real_model();
    auto out = std::make_shared<SampleVector<float>>(count);
    compute_real(out->data(), offset, count, dt);
    return out;
}

SampleHandle<cfloat> Shape::complex_model(double offset, size_t count, double dt) const {
    auto out = std::make_shared<SampleVector<cfloat>>(count);
    compute_complex(out->data(), offset, count, dt);
    return out;
}

template <class T>
CachedSamples<T> cached_samples(const Shape& shape, WaveCache& wc, double t) {
    const std::string name = shape.name();
    auto slot = cache_slot(wc, name, t, T());
    CacheEntry<T>* entry = WaveCache::find(slot.table, shape.param_key);
    if (!entry) {
        const size_t count = sample_count(shape.duration(), wc.resolution());
        if constexpr (std::is_same<T, float>::value) shape.check_real_model();
        entry = WaveCache::reserve(slot.table, shape.param_key, count,
                                   std::static_pointer_cast<const Shape>(shape.shared_from_this()),
                                   slot.offset, 0.0);
    }
    return CachedSamples<T>{wc.samples(*entry), slot.grid_start};
}
template CachedSamples<float> cached_samples<float>(const Shape&, WaveCache&, double);
template CachedSamples<cfloat> cached_samples<cfloat>(const Shape&, WaveCache&, double);

TimedArray<float> Shape::real_time_func(WaveCache& wc, double shift) {
    auto c = cached_samples<float>(*this, wc, start() + shift);
    return TimedArray<float>{LazyArray<float>::create(amp, std::move(c.samples)), c.start};
}

TimedArray<cfloat> Shape::complex_time_func(WaveCache& wc, double shift) {
    auto c = cached_samples<cfloat>(*this, wc, start() + shift);
    return TimedArray<cfloat>{LazyArray<cfloat>::create(complex_scale(c.start), std::move(c.samples)),
                              c.start};
}

}  // namespace wavemint
