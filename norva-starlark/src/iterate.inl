// Internal: iteration over the language's iterable values with the mutation guard held.
#pragma once

namespace norva::starlark {

inline IterGuard::IterGuard(Object* obj) : o(obj) {
  if (o != nullptr) ++ObjectAccess::iterating(o);
}
inline IterGuard::~IterGuard() {
  if (o != nullptr) --ObjectAccess::iterating(o);
}

[[noreturn]] void throw_not_iterable(const Value& v);
std::vector<Value> host_iterate(Thread& th, const Value& v);

template <class F>
void for_each(Thread& th, const Value& v, F&& f) {
  if (v.is_object()) {
    switch (v.obj()->obj_type()) {
      case ObjType::List: {
        auto* l = v.as<ListObj>();
        IterGuard g(l->frozen() ? nullptr : l);
        for (size_t i = 0; i < l->items.size(); ++i) {
          if (!f(l->items[i])) return;
        }
        return;
      }
      case ObjType::Tuple: {
        auto* t = v.as<TupleObj>();
        for (size_t i = 0; i < t->items.size(); ++i) {
          if (!f(t->items[i])) return;
        }
        return;
      }
      case ObjType::Dict: {
        auto* d = v.as<DictObj>();
        IterGuard g(d->frozen() ? nullptr : d);
        for (size_t i = 0; i < d->entries.size(); ++i) {
          if (d->entries[i].live && !f(d->entries[i].key)) return;
        }
        return;
      }
      case ObjType::Range: {
        auto* r = v.as<RangeObj>();
        const int64_t n = r->len();
        for (int64_t i = 0; i < n; ++i) {
          if (!f(Value::integer(r->at(i)))) return;
        }
        return;
      }
      case ObjType::Host: {
        for (auto& x : host_iterate(th, v)) {
          if (!f(x)) return;
        }
        return;
      }
      default: break;
    }
  }
  throw_not_iterable(v);
}

}  // namespace norva::starlark
