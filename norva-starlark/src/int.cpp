// Integers of any size: 64-bit values inline, larger ones as GMP integers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "norva-starlark/src/runtime.hpp"

namespace norva::starlark {

BigIntObj::BigIntObj(Heap& h) : Object(h, ObjType::BigInt) { mpz_init(z); }
// Gives back the limb bytes that int_from_mpz charged. The size has to be read before mpz_clear,
// and z must keep its size once charged, or the heap's count would drift.
BigIntObj::~BigIntObj() {
  heap()->uncharge(mpz_size(z) * sizeof(mp_limb_t));
  mpz_clear(z);
}

namespace {

// A temporary mpz view of any int value.
struct Z {
  mpz_t z;
  Z() { mpz_init(z); }
  explicit Z(const Value& v) {
    mpz_init(z);
    int_to_mpz(v, z);
  }
  ~Z() { mpz_clear(z); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
};

}  // namespace

namespace {

uint64_t limbs_of(const Value& v) { return v.is_small_int() ? 1 : mpz_size(v.as<BigIntObj>()->z); }

// Smallest l from 1 to 63 with 2^l >= n: 1 gives 1, 5 gives 3. It never returns 0, so a cost
// multiplied by it does not vanish.
uint64_t log2_up(uint64_t n) {
  uint64_t l = 1;
  while (l < 63 && (uint64_t(1) << l) < n) ++l;
  return l;
}

// Base conversion of an integer of `limbs` limbs (GMP's subquadratic algorithm).
uint64_t conversion_steps(uint64_t limbs) {
  const uint64_t l = log2_up(limbs + 1);
  // Ten limbs give l = log2_up(11) = 4, so 10 * 4 * 4 / 2 = 80 steps.
  return limbs * l * l / 2;
}

}  // namespace

uint64_t int_op_steps(syntax::BinOp op, const Value& a, const Value& b) {
  // Two inline operands cost nothing, even when their result overflows into a big integer.
  if (a.is_small_int() && b.is_small_int()) return 0;
  const uint64_t x = limbs_of(a), y = limbs_of(b);
  switch (op) {
    // 100 limbs times 3 limbs costs 100 * log2_up(4) = 200 steps.
    case syntax::BinOp::Mul: return std::max(x, y) * log2_up(std::min(x, y) + 1);
    case syntax::BinOp::Div:
    case syntax::BinOp::FloorDiv:
    case syntax::BinOp::Mod: return 2 * x * log2_up(y + 1);
    default: return (x + y) / 2;
  }
}

uint64_t int_text_steps(const Value& v) {
  return v.is_small_int() ? 0 : conversion_steps(limbs_of(v));
}

uint64_t int_parse_steps(size_t digits) {
  // Up to 18 digits fit in 64 bits and are free. Beyond that each 19 digits count as a limb: 40
  // digits give 3 limbs, so 3 * 2 * 2 / 2 = 6 steps.
  return digits <= 18 ? 0 : conversion_steps(digits / 19 + 1);
}

void int_to_mpz(const Value& v, mpz_t out) {
  if (v.is_small_int()) {
    const int64_t i = v.as_small_int();
    if (i >= LONG_MIN && i <= LONG_MAX) {
      mpz_set_si(out, long(i));
    } else {
      // long is narrower than 64 bits on this platform
      const uint64_t u = i < 0 ? uint64_t(0) - uint64_t(i) : uint64_t(i);
      // mpz_import reads an unsigned magnitude and has no notion of sign, so a negative value is
      // imported as its absolute value and negated afterwards.
      mpz_import(out, 1, 1, sizeof u, 0, 0, &u);
      if (i < 0) mpz_neg(out, out);
    }
  } else {
    mpz_set(out, v.as<BigIntObj>()->z);
  }
}

// Picks the representation of a result: inline when it fits, else a new heap object. The GMP paths
// of the arithmetic here end in this call, so a big intermediate that shrinks, such as 2^70 -
// 2^70, comes back inline.
Value int_from_mpz(Heap& h, const mpz_t z) {
  if (mpz_fits_slong_p(z) && sizeof(long) == 8) return Value::integer(mpz_get_si(z));
  // Reached with a true result only where long is narrower than 64 bits. For zero mpz_export
  // writes no word at all, which is why u starts at 0.
  if (mpz_sizeinbase(z, 2) <= 63) {
    uint64_t u = 0;
    size_t count = 0;
    mpz_export(&u, &count, 1, sizeof u, 0, 0, z);
    return Value::integer(mpz_sgn(z) < 0 ? -int64_t(u) : int64_t(u));
  }
  const size_t bytes = mpz_size(z) * sizeof(mp_limb_t);
  // Charged before the object is allocated, with the same byte count that the destructor later
  // uncharges.
  h.charge(bytes);
  auto* b = new BigIntObj(h);
  mpz_set(b->z, z);
  return Value::object(b);
}

// The conversion's status is not looked at, so callers must pass text already known to be decimal
// digits; int_parse is the one that checks its input.
Value int_from_decimal(Heap& h, std::string_view digits) {
  Z z;
  mpz_set_str(z.z, std::string(digits).c_str(), 10);
  return int_from_mpz(h, z.z);
}

// Leaves out unset when it returns false, so callers must test the result before reading it.
bool int_fits_int64(const Value& v, int64_t& out) {
  if (v.is_small_int()) {
    out = v.as_small_int();
    return true;
  }
  return false;  // big ints are normalised: they never fit
}

int int_sign(const Value& v) {
  if (v.is_small_int()) return v.as_small_int() < 0 ? -1 : v.as_small_int() > 0 ? 1 : 0;
  return mpz_sgn(v.as<BigIntObj>()->z);
}

Value int_add(Heap& h, const Value& a, const Value& b) {
  int64_t r;
  // On overflow the builtin returns true and r is ignored; INT64_MAX + 1 is then computed again by
  // GMP and becomes a heap integer.
  if (a.is_small_int() && b.is_small_int() &&
      !__builtin_add_overflow(a.as_small_int(), b.as_small_int(), &r)) {
    return Value::integer(r);
  }
  Z x(a), y(b), out;
  mpz_add(out.z, x.z, y.z);
  return int_from_mpz(h, out.z);
}

Value int_sub(Heap& h, const Value& a, const Value& b) {
  int64_t r;
  if (a.is_small_int() && b.is_small_int() &&
      !__builtin_sub_overflow(a.as_small_int(), b.as_small_int(), &r)) {
    return Value::integer(r);
  }
  Z x(a), y(b), out;
  mpz_sub(out.z, x.z, y.z);
  return int_from_mpz(h, out.z);
}

Value int_mul(Heap& h, const Value& a, const Value& b) {
  int64_t r;
  if (a.is_small_int() && b.is_small_int() &&
      !__builtin_mul_overflow(a.as_small_int(), b.as_small_int(), &r)) {
    return Value::integer(r);
  }
  Z x(a), y(b), out;
  // Refuses before multiplying, because GMP would allocate the product outside the heap's
  // accounting. The product has at most as many bits as both operands together: two of 64000 bits
  // need up to 16000 bytes.
  if (!h.fits((mpz_sizeinbase(x.z, 2) + mpz_sizeinbase(y.z, 2)) / 8))
    throw_error(ErrorKind::Memory, "int too large");
  mpz_mul(out.z, x.z, y.z);
  return int_from_mpz(h, out.z);
}

// Rounds toward negative infinity. The divisor must not be zero; the caller has to rule that out,
// since neither path checks it.
Value int_floordiv(Heap& h, const Value& a, const Value& b) {
  if (a.is_small_int() && b.is_small_int()) {
    const int64_t x = a.as_small_int(), y = b.as_small_int();
    // INT64_MIN / -1 is 2^63, which overflows int64_t, so this one pair goes to GMP.
    if (!(x == INT64_MIN && y == -1)) {
      int64_t q = x / y;
      // C++ division truncates toward zero: -7 / 2 gives -3 with a remainder, and as the signs
      // differ q is lowered to -4.
      if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
      return Value::integer(q);
    }
  }
  Z x(a), y(b), out;
  mpz_fdiv_q(out.z, x.z, y.z);
  return int_from_mpz(h, out.z);
}

Value int_mod(Heap& h, const Value& a, const Value& b) {
  if (a.is_small_int() && b.is_small_int()) {
    const int64_t x = a.as_small_int(), y = b.as_small_int();
    // Every integer is divisible by -1, and INT64_MIN % -1 is undefined in C++, so the answer is
    // given without dividing.
    if (y == -1) return Value::integer(0);
    int64_t r = x % y;
    // The result takes the divisor's sign, to agree with int_floordiv: -7 % 3 is -1 in C++ and
    // becomes 2, while 7 % -3 is 1 and becomes -2.
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return Value::integer(r);
  }
  Z x(a), y(b), out;
  mpz_fdiv_r(out.z, x.z, y.z);
  return int_from_mpz(h, out.z);
}

Value int_bitop(Heap& h, syntax::BinOp op, const Value& a, const Value& b) {
  if (a.is_small_int() && b.is_small_int()) {
    const int64_t x = a.as_small_int(), y = b.as_small_int();
    switch (op) {
      case syntax::BinOp::BitAnd: return Value::integer(x & y);
      case syntax::BinOp::BitOr: return Value::integer(x | y);
      default: return Value::integer(x ^ y);
    }
  }
  Z x(a), y(b), out;
  // GMP treats negative numbers as two's complement with endless sign bits, so these agree with
  // the inline path. Any operator other than BitAnd and BitOr is taken as xor in both.
  switch (op) {
    case syntax::BinOp::BitAnd: mpz_and(out.z, x.z, y.z); break;
    case syntax::BinOp::BitOr: mpz_ior(out.z, x.z, y.z); break;
    default: mpz_xor(out.z, x.z, y.z); break;
  }
  return int_from_mpz(h, out.z);
}

Value int_shift(Heap& h, bool left, const Value& a, const Value& b) {
  if (int_sign(b) < 0) throw_error("negative shift count: " + int_to_string(b));
  int64_t n;
  // The limit holds for right shifts too. A big count leaves n unset, so the fit test must come
  // first.
  if (!int_fits_int64(b, n) || n >= 512) throw_error("shift count too large: " + int_to_string(b));
  if (a.is_small_int()) {
    const int64_t x = a.as_small_int();
    // Shifting a 64-bit value by 64 or more is undefined, so from 63 on the result is written out
    // as what remains: 0, or -1 for a negative x.
    if (!left) return Value::integer(n >= 63 ? (x < 0 ? -1 : 0) : x >> n);
    if (x == 0) return a;
    if (n < 62) {
      // With n = 3, lim is 2^60 - 1, and any x within it can move up three bits without overflow.
      // The cast to unsigned avoids shifting a negative value; what falls outside goes to GMP.
      const int64_t lim = INT64_MAX >> n;
      if (x <= lim && x >= -lim) return Value::integer(int64_t(uint64_t(x) << n));
    }
  }
  Z x(a), out;
  if (left) {
    mpz_mul_2exp(out.z, x.z, mp_bitcnt_t(n));
  } else {
    // The floor variant matches the inline arithmetic shift, as in -5 >> 1 == -3; truncation would
    // give -2.
    mpz_fdiv_q_2exp(out.z, x.z, mp_bitcnt_t(n));
  }
  return int_from_mpz(h, out.z);
}

Value int_neg(Heap& h, const Value& a) {
  // -INT64_MIN does not fit in 64 bits, so it alone among the inline values needs GMP.
  if (a.is_small_int() && a.as_small_int() != INT64_MIN) return Value::integer(-a.as_small_int());
  Z x(a);
  mpz_neg(x.z, x.z);
  return int_from_mpz(h, x.z);
}

Value int_invert(Heap& h, const Value& a) {
  if (a.is_small_int()) return Value::integer(~a.as_small_int());
  Z x(a);
  mpz_com(x.z, x.z);
  return int_from_mpz(h, x.z);
}

int int_compare(const Value& a, const Value& b) {
  if (a.is_small_int() && b.is_small_int()) {
    return a.as_small_int() < b.as_small_int() ? -1 : a.as_small_int() > b.as_small_int() ? 1 : 0;
  }
  Z x(a), y(b);
  const int c = mpz_cmp(x.z, y.z);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Compares exactly, without turning the integer into a double: 2^53 + 1 would round to 2^53 and
// seem equal to it.
int int_compare_float(const Value& a, double f) {
  // mpz_set_d cannot take an infinity, so these are settled first.
  if (std::isinf(f)) return f > 0 ? -1 : 1;
  Z x(a);
  mpz_t fz;
  mpz_init(fz);
  const double fl = std::floor(f);
  mpz_set_d(fz, fl);
  int c = mpz_cmp(x.z, fz);
  mpz_clear(fz);
  if (c == 0 && f != fl) c = -1;  // x == floor(f) < f
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string int_to_string(const Value& v, int base) {
  if (v.is_small_int() && base == 10) return std::to_string(v.as_small_int());
  Z x(v);
  // Two extra bytes hold a minus sign and the terminating NUL. mpz_sizeinbase may be one too high,
  // hence the trim to the real length below.
  std::string out(mpz_sizeinbase(x.z, base) + 2, '\0');
  mpz_get_str(out.data(), base, x.z);
  out.resize(std::strlen(out.c_str()));
  return out;
}

double int_to_double(const Value& v) {
  if (v.is_small_int()) return double(v.as_small_int());
  const mpz_t& z = v.as<BigIntObj>()->z;
  const size_t bits = mpz_sizeinbase(z, 2);
  if (bits > 1024) throw_error("int too large to convert to float");
  // round to nearest, ties to even: keep 54 bits (53 and the half bit) and whether any lower bit is
  // set
  Z a;
  mpz_abs(a.z, z);
  double d;
  if (bits <= 53) {
    d = mpz_get_d(a.z);
  } else {
    // For 2^64 + 2^11, bits is 65 and shift is 11, so top is 2^53 + 1. The dropped bit is 1,
    // sticky is false and m = 2^52 is even, so the result stays 2^64. Adding 1 more sets sticky
    // and rounds up to 2^64 + 4096.
    const mp_bitcnt_t shift = mp_bitcnt_t(bits - 54);
    Z top;
    mpz_fdiv_q_2exp(top.z, a.z, shift);
    const bool sticky = mpz_scan1(a.z, 0) < shift;  // any 1 bit below the 54 kept
    // top has 54 bits; round it to 53 with ties-to-even including the sticky bit
    const bool low = mpz_tstbit(top.z, 0);
    mpz_fdiv_q_2exp(top.z, top.z, 1);
    double m = mpz_get_d(top.z);
    // the dropped bit is a half: round up past it, or to even when exactly half
    if (low && (sticky || std::fmod(m, 2.0) == 1.0)) m += 1;
    d = std::ldexp(m, int(shift) + 1);
  }
  // A 1024-bit value passes the size test but can round up to 2^1024, which ldexp turns into
  // infinity.
  if (std::isinf(d)) throw_error("int too large to convert to float");
  return mpz_sgn(z) < 0 ? -d : d;
}

Value int_from_double(Heap& h, double d) {
  // Both bounds lie inside the int64_t range, so the cast is defined. The cast and mpz_set_d both
  // drop the fraction toward zero.
  if (d >= -9.2e18 && d <= 9.2e18) return Value::integer(int64_t(d));
  Z z;
  mpz_set_d(z.z, d);
  return int_from_mpz(h, z.z);
}

uint64_t int_hash(const Value& v) {
  if (v.is_small_int()) return mix64(uint64_t(v.as_small_int()));
  const mpz_t& z = v.as<BigIntObj>()->z;
  // Seeding with the sign keeps n and -n apart, as the limbs hold only the magnitude.
  uint64_t h = uint64_t(mpz_sgn(z)) * 31;
  for (size_t i = 0; i < mpz_size(z); ++i)
    h = (h ^ uint64_t(mpz_getlimbn(z, mp_size_t(i)))) * 1099511628211ULL;
  return h;
}

std::optional<Value> int_parse(Heap& h, std::string_view s, int base) {
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  auto has_prefix = [&](char c) {
    return t.size() >= 2 && t[0] == '0' && (t[1] == c || t[1] == char(std::toupper(c)));
  };
  // Base 0 lets the prefix choose. Without one the text is decimal, where "00" is accepted and
  // "012" is not.
  if (base == 0) {
    if (has_prefix('x')) {
      base = 16;
      t.remove_prefix(2);
    } else if (has_prefix('o')) {
      base = 8;
      t.remove_prefix(2);
    } else if (has_prefix('b')) {
      base = 2;
      t.remove_prefix(2);
    } else {
      base = 10;
      // a leading zero is allowed only for zero itself
      if (t.size() > 1 && t[0] == '0' && t.find_first_not_of('0') != std::string_view::npos)
        return std::nullopt;
    }
  } else if ((base == 16 && has_prefix('x')) || (base == 8 && has_prefix('o')) ||
             (base == 2 && has_prefix('b'))) {
    // An explicit base drops only its own prefix: in base 16 "0b1" keeps its b as a digit and
    // reads as 177.
    t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  // Checked here because mpz_set_str would skip white space. This also rejects a second sign, and
  // 99 is above any base that letters and digits can spell.
  for (char c : t) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'z' ? c - 'a' + 10
            : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return std::nullopt;
  }
  Z z;
  if (mpz_set_str(z.z, std::string(t).c_str(), base) != 0) return std::nullopt;
  if (neg) mpz_neg(z.z, z.z);
  return int_from_mpz(h, z.z);
}

}  // namespace norva::starlark
