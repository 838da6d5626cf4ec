#include "algebra/env_sum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "algebra/graph_copy.h"
#include "algebra/node_visit.h"
#include "algebra/bounds.h"
#include "algebra/node_text.h"
#include "core/byte_io.h"
#include "core/deep_stack.h"
#include "core/hashing.h"
#include "core/quantum.h"
#include "core/wave_cache.h"

namespace wavemint {

EnvSum::EnvSum() : AbstractEnvelope(kEnvSum) {}

EnvSum::~EnvSum() {
    // Only the last sum holding the list releases its terms, without
    // recursing once per nested level.
    if (!list_ || list_.use_count() != 1) return;
    std::vector<EnvHandle> nodes;
    nodes.reserve(list_->size());
    for (TermSegment& s : *list_)
        if (s.node) nodes.push_back(std::move(s.node));
    list_.reset();
    release_children(nodes);
}

void EnvSum::own_list(size_t extra) {
    if (list_ && list_->size() == segments_) {
        // Appending past this sum's end changes no other sum: they see their
        // own (shorter or equal) prefixes of the list.
        if (list_->capacity() < segments_ + extra)
            list_->reserve(std::max(segments_ + extra, 2 * list_->capacity()));
        return;
    }
    auto copy = std::make_shared<std::vector<TermSegment>>();
    copy->reserve(std::max<size_t>(segments_ + extra, 2 * segments_));
    if (list_) copy->assign(list_->begin(), list_->begin() + static_cast<std::ptrdiff_t>(segments_));
    list_ = std::move(copy);
}

void EnvSum::reserve(size_t segments) { own_list(segments); }

void EnvSum::append(const TermSegment& segment) {
    if (segment.run) {
        if (segment.run->size() == 0) return;
        const size_t d = composite_depth(segment.run->depth());
        own_list(1);
        list_->push_back(segment);
        if (d > depth_) depth_ = d;
    } else {
        check_operand(segment.node);
        const size_t d = composite_depth(segment.node->depth());
        own_list(1);
        list_->push_back(segment);
        if (d > depth_) depth_ = d;
    }
    ++segments_;
    terms_ += segment.size();
}

void EnvSum::append(EnvHandle term) { append(TermSegment{std::move(term), nullptr}); }

void EnvSum::append(RunHandle run) { append(TermSegment{nullptr, std::move(run)}); }

void EnvSum::append_terms_of(const EnvHandle& e) {
    for_each_flat_segment(e, [&](const TermSegment& s) { append(s); });
}

EnvHandle EnvSum::term_node(size_t i) const {
    for (size_t s = 0; s < segments_; ++s) {
        const TermSegment& seg = (*list_)[s];
        if (i < seg.size()) return seg.run ? seg.run->term_node(i) : seg.node;
        i -= seg.size();
    }
    throw std::out_of_range("EnvSum term index is out of range.");
}

double EnvSum::start() const { return bounds_of(*this).first; }
double EnvSum::end() const { return bounds_of(*this).second; }

// Terms that are sums themselves (read graphs may nest them) are asked in
// turn: within the stack guard.
bool EnvSum::is_complex() const {
    return with_stack_for(depth_, [&] {
        for (size_t s = 0; s < segments_; ++s) {
            const TermSegment& seg = (*list_)[s];
            if (seg.run ? seg.run->is_complex() : seg.node->is_complex()) return true;
        }
        return false;
    });
}

std::string EnvSum::name() const { return node_name(*this); }

EnvHandle EnvSum::copy() const { return deep_copy(*this); }

EnvHandle EnvSum::add(const EnvHandle& other) {
    auto sum = std::make_shared<EnvSum>(*this);  // shares this sum's list
    sum->append_terms_of(other);
    return sum;
}

EnvHandle EnvSum::iadd(const EnvHandle& other) {
    append_terms_of(other);
    return shared_from_this();
}

namespace {

// Within one distributing operation (mul or shift of a sum), a sum reached
// again, as a term or operand that several nodes share (read graphs may hold
// such sums at any depth), gives the result it gave the first time: the
// result shares what the operand shares instead of unfolding it into a tree,
// which could be exponentially larger. The results are kept while the
// outermost sum's operation runs, keyed by the sum, the operation and its
// argument.
class SharedResults {
public:
    enum Op : uint8_t { kMulReal, kMulComplex, kShift };

    template <class Make>
    static EnvHandle of(const EnvSum& sum, Op op, uint64_t arg, Make make) {
        Table own;
        const bool outermost = active_ == nullptr;
        if (outermost) active_ = &own;
        struct Reset {
            bool outermost;
            ~Reset() {
                if (outermost) active_ = nullptr;
            }
        } reset{outermost};
        const Key key{&sum, op, arg};
        auto it = active_->find(key);
        if (it != active_->end()) return it->second;
        EnvHandle out = make();
        active_->emplace(key, out);
        return out;
    }

private:
    struct Key {
        const EnvSum* sum;
        Op op;
        uint64_t arg;
        bool operator==(const Key& o) const { return sum == o.sum && op == o.op && arg == o.arg; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept {
            return static_cast<size_t>(hash_words(reinterpret_cast<uintptr_t>(k.sum), k.arg, k.op));
        }
    };
    using Table = std::unordered_map<Key, EnvHandle, KeyHash>;
    // Static TLS (initial-exec) like every per-thread variable of the module: a
    // dlopen'd module's dynamic TLS is misread by LeakSanitizer's exit check.
    [[gnu::tls_model("initial-exec")]] static thread_local Table* active_;
};

[[gnu::tls_model("initial-exec")]] thread_local SharedResults::Table* SharedResults::active_ = nullptr;

}  // namespace

// Products and shifts distribute into the terms, and into the terms of
// terms that are sums: within the stack guard.
EnvHandle EnvSum::mul(const std::complex<float>& a) {
    return with_stack_for(depth_, [&] {
        return SharedResults::of(*this, SharedResults::kMulComplex, bits_of(a), [&]() {
            return map_terms(
                *this, [&](const Run& r) { return scale_run(r, Column<cfloat>::of(a)); },
                [&](const EnvHandle& t) { return t->mul(a); });
        });
    });
}

EnvHandle EnvSum::mul(const float& a) {
    return with_stack_for(depth_, [&] {
        return SharedResults::of(*this, SharedResults::kMulReal, bits_of(a), [&]() {
            return map_terms(
                *this, [&](const Run& r) { return scale_run(r, Column<float>::of(a)); },
                [&](const EnvHandle& t) { return t->mul(a); });
        });
    });
}

EnvHandle EnvSum::shift(const double& dt) {
    return with_stack_for(depth_, [&] {
        return SharedResults::of(*this, SharedResults::kShift, bits_of(dt), [&]() {
            return map_terms(
                *this, [&](const Run& r) { return shift_run(r, Column<double>::of(dt)); },
                [&](const EnvHandle& t) { return t->shift(dt); });
        });
    });
}

EnvRecord EnvSum::serialize_node() const {
    EnvRecord rec;
    ByteWriter(rec.payload).put_byte(type_code).put<uint64_t>(terms_);
    return rec;
}

// Payload: the type code and the term count (uint64); the children are the
// terms in order.
uint64_t EnvSum::scan_node(PayloadReader& in) {
    return in.get<uint64_t>(payload_name(kEnvSum));
}

EnvHandle EnvSum::read_node(PayloadReader& in, const EnvHandle* children, size_t count) {
    (void)in.get<uint64_t>(payload_name(kEnvSum));
    auto sum = std::make_shared<EnvSum>();
    sum->reserve(count);
    for (size_t i = 0; i < count; ++i) sum->append(children[i]);
    return sum;
}

}  // namespace wavemint
