#include "algebra/env_sum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "algebra/graph_copy.h"
#include "algebra/sum_render.h"
#include "core/byte_io.h"
#include "core/quantum.h"
#include "core/wave_cache.h"

namespace wavemint {

EnvSum::EnvSum() : AbstractEnvelope(kEnvSum) {}

EnvSum::~EnvSum() { release_children(terms); }

void EnvSum::append(EnvHandle term) {
    if (!term) throw_missing_operand();
    const size_t d = composite_depth(term->depth());
    if (d > depth_) depth_ = d;
    terms.push_back(std::move(term));
}

void EnvSum::append_terms_of(const EnvHandle& e) {
    if (e && e->type_code == kEnvSum) {
        auto& other = static_cast<const EnvSum&>(*e).terms;
        const size_t n = other.size();  // fixed first: e may be this sum
        terms.reserve(terms.size() + n);
        for (size_t i = 0; i < n; ++i) append(other[i]);
    } else {
        append(e);
    }
}

namespace {
const AbstractEnvelope& term_at(const std::vector<EnvHandle>& terms, size_t i) {
    if (!terms[i]) throw_missing_operand();
    return *terms[i];
}
}  // namespace

double EnvSum::start() const {
    if (terms.empty()) return 0.0;
    double best = term_at(terms, 0).start();
    for (size_t i = 1; i < terms.size(); ++i) {
        const double s = term_at(terms, i).start();
        if (s < best) best = s;
    }
    return best;
}

double EnvSum::end() const {
    if (terms.empty()) return 0.0;
    double best = term_at(terms, 0).end();
    for (size_t i = 1; i < terms.size(); ++i) {
        const double e = term_at(terms, i).end();
        if (e > best) best = e;
    }
    return best;
}

bool EnvSum::is_complex() const {
    for (size_t i = 0; i < terms.size(); ++i)
        if (term_at(terms, i).is_complex()) return true;
    return false;
}

std::string EnvSum::name() const {
    std::string out = "EnvSum(";
    for (size_t i = 0; i < terms.size(); ++i) {
        if (i) out += ", ";
        out += term_at(terms, i).name();
    }
    out += ")";
    return out;
}

EnvHandle EnvSum::copy() const { return deep_copy(*this); }

EnvHandle EnvSum::add(const EnvHandle& other) {
    auto sum = std::make_shared<EnvSum>();
    const size_t extra =
        (other && other->type_code == kEnvSum) ? static_cast<const EnvSum&>(*other).terms.size() : 1;
    sum->reserve(terms.size() + extra);
    for (const auto& t : terms) sum->append(t);
    sum->append_terms_of(other);
    return sum;
}

EnvHandle EnvSum::iadd(const EnvHandle& other) {
    append_terms_of(other);
    return shared_from_this();
}

namespace {
template <class F>
EnvHandle map_terms(const std::vector<EnvHandle>& terms, F f) {
    auto sum = std::make_shared<EnvSum>();
    sum->reserve(terms.size());
    for (size_t i = 0; i < terms.size(); ++i) {
        if (!terms[i]) throw_missing_operand();
        sum->append(f(terms[i]));
    }
    return sum;
}
}  // namespace

EnvHandle EnvSum::mul(const std::complex<float>& a) {
    return map_terms(terms, [&](const EnvHandle& t) { return t->mul(a); });
}

EnvHandle EnvSum::mul(const float& a) {
    return map_terms(terms, [&](const EnvHandle& t) { return t->mul(a); });
}

EnvHandle EnvSum::shift(const double& dt) {
    return map_terms(terms, [&](const EnvHandle& t) { return t->shift(dt); });
}

TimedArray<float> EnvSum::real_time_func(WaveCache& wc, double shift) {
    return render_sum<float>(*this, wc, shift);
}

TimedArray<cfloat> EnvSum::complex_time_func(WaveCache& wc, double shift) {
    return render_sum<cfloat>(*this, wc, shift);
}

EnvRecord EnvSum::serialize_node() const {
    EnvRecord rec;
    ByteWriter(rec.payload).put_byte(type_code).put<uint64_t>(terms.size());
    rec.children.reserve(terms.size());
    for (const auto& t : terms) rec.children.push_back(t.get());
    return rec;
}

// Payload: the type code and the term count (uint64); the children are the
// terms in order.
EnvHandle EnvSum::read_node(PayloadReader& in) {
    const uint64_t count = in.get<uint64_t>("the EnvSum term count");
    in.expect_counted_children(count, "EnvSum term count exceeds the input.");
    auto sum = std::make_shared<EnvSum>();
    sum->terms.resize(static_cast<size_t>(count));
    return sum;
}

void EnvSum::link_children(const std::string& bytes, size_t& pos,
                           const std::vector<EnvHandle>& nodes) {
    for (auto& slot : terms) slot = read_child(bytes, pos, nodes);
}

}  // namespace wavemint
