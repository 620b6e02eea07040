// Host-defined functions, namespaces and values; errors with their causes and call stacks;
// cancellation, budgets and depth; JSON.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "norva-starlark/src/interpreter.hpp"

namespace norva::starlark {
namespace {

// What the native functions write to. They reach it through EvalOptions::host_context, a raw
// pointer, so the object must outlive the exec call that uses it.
struct RunState {
  std::vector<std::string> calls;
};

// Builds a spec that is shared and no longer changed once returned. The order of params fixes the
// indexes by which the callback reads its Arguments.
std::shared_ptr<const NativeSpec> spec(std::string name, std::vector<ParamSpec> params,
                                       NativeCallback fn) {
  auto s = std::make_shared<NativeSpec>();
  s->name = std::move(name);
  s->params = std::move(params);
  s->fn = std::move(fn);
  return s;
}

// A namespace `norva.run` with a member that takes a required string, an optional int with a
// default, a keyword-only flag, and **extra.
Value make_norva(Heap& h) {
  // The callback reads by position in this list: 0 is name, 1 is limit, 2 is strict and 3 is the
  // dict of extra named arguments. Reordering the parameters means renumbering the reads below.
  auto param =
      spec("norva.run.param",
           {ParamSpec{"name", ParamPass::PositionalOrNamed, true, ParamType::Str, {}},
            ParamSpec{"limit", ParamPass::PositionalOrNamed, false, ParamType::Int,
                      ParamDefault{int64_t(10)}},
            ParamSpec{"strict", ParamPass::NamedOnly, false, ParamType::Bool, ParamDefault{false}},
            ParamSpec{"extra", ParamPass::Kwargs, false, ParamType::Any, {}}},
           [](Thread& th, const Arguments& a) {
             // Needs an evaluation whose host_context points to a RunState. A script that does not
             // call param can run without one, as the test of norva.run.broken does.
             auto& state = host_context_as<RunState>(th);
             // Packs one call into one string, name/limit/mode/number of extras. For name='rate',
             // limit=3, strict=True, x=1, y=2 it is rate/3/strict/2, because x and y match no
             // declared parameter and land in extra.
             state.calls.push_back(std::string(a.str(0)) + "/" + std::to_string(a.integer(1)) +
                                   "/" + (a.flag(2) ? "strict" : "lax") + "/" +
                                   std::to_string(dict_items(a[3]).size()));
             return new_string(heap_of(th), "value of " + std::string(a.str(0)));
           });
  auto broken = spec("norva.run.broken", {}, [](Thread&, const Arguments&) -> Value {
    try {
      throw std::runtime_error("connection refused");
    } catch (...) {
      // Must be called inside the catch block: it attaches the exception being handled, connection
      // refused, as the cause of the new one. A plain throw here would lose that text.
      std::throw_with_nested(std::runtime_error("host call failed"));
    }
  });
  Value run = new_namespace(h, "norva.run",
                            {{"param", new_native(h, param)}, {"broken", new_native(h, broken)}});
  return new_namespace(h, "norva", {{"run", run}});
}

TEST(Host, NativeFunctionsBindPositionalNamedDefaultsAndKwargs) {
  Module m("recipe.star");
  m.set("norva", make_norva(m.heap()));
  RunState state;
  EvalOptions options;
  options.host_context = &state;
  Value v = m.exec(
      "a = norva.run.param('loan')\n"
      "b = norva.run.param(name='rate', limit=3, strict=True, x=1, y=2)\n"
      "a + ';' + b\n",
      Dialect::recipe(), options);
  EXPECT_EQ(v.str(), "value of loan;value of rate");
  // The first call gives only the name, so it shows both defaults, 10 and lax, and an empty extra
  // dict. The entries follow the order in which the script made the calls.
  EXPECT_EQ(state.calls, (std::vector<std::string>{"loan/10/lax/0", "rate/3/strict/2"}));

  // Each script breaks one binding rule. The third positional argument is refused with "at most 2"
  // because strict can be given by name only, and None does not count as leaving limit out. The
  // last script fails at the attribute lookup, before there is a call.
  const std::pair<const char*, const char*> refusals[] = {
      {"norva.run.param()", "norva.run.param: missing argument for name"},
      {"norva.run.param(1)", "norva.run.param: for parameter name: got int, want string"},
      {"norva.run.param('a', None)",
       "norva.run.param: for parameter limit: got NoneType, want int"},
      {"norva.run.param('a', 1, True)",
       "norva.run.param: got 3 positional arguments, want at most 2"},
      {"norva.run.param('a', name='b')",
       "norva.run.param: got multiple values for parameter \"name\""},
      {"norva.nope", "namespace has no .nope field or method"},
  };
  for (auto& [script, message] : refusals) {
    // A fresh module for each script, with the namespace built again on that module's own heap.
    Module m2("recipe.star");
    m2.set("norva", make_norva(m2.heap()));
    try {
      m2.exec(std::string("x = ") + script, Dialect::recipe(), options);
      ADD_FAILURE() << script;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), message) << script;
      // Bad arguments and missing members are errors of the script, kind Eval. Kind Native is what
      // an exception thrown by the callback itself gives.
      EXPECT_EQ(e.kind(), ErrorKind::Eval);
    }
  }
}

TEST(Host, NativeFailureSurfacesWithItsCauseAndTheCallStack) {
  Module m("recipe.star");
  m.set("norva", make_norva(m.heap()));
  try {
    m.exec("def step():\n  return norva.run.broken()\n\ndef main():\n  step()\n\nmain()\n",
           Dialect::recipe());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Native);
    EXPECT_EQ(e.message(), "host call failed");
    // The position is that of the innermost script call. Column 26 is the opening parenthesis of
    // norva.run.broken(), not the start of the expression.
    EXPECT_EQ(std::string(e.what()), "recipe.star:2:26: host call failed");
    // One frame for each script function plus the top level, outermost first. The native function
    // adds no frame of its own. Asserted because the next lines index into the stack.
    ASSERT_EQ(e.stack().size(), 3u);
    EXPECT_EQ(e.stack()[0].function, "<toplevel>");
    EXPECT_EQ(e.stack()[2].function, "step");
    EXPECT_EQ(e.alternate(),
              "Traceback (most recent call last):\n"
              "  recipe.star:7:5: in <toplevel>\n"
              "  recipe.star:5:7: in main\n"
              "  recipe.star:2:26: in step\n"
              "Error: host call failed\n"
              "Caused by: connection refused");
    ASSERT_TRUE(e.cause());
    // chain_text must include the text of the nested exception, not just that of the outer one.
    EXPECT_NE(chain_text(e).find("connection refused"), std::string::npos);
  }
}

TEST(Host, FailKeepsTheScriptsOwnText) {
  Module m("recipe.star");
  try {
    m.exec("fail('  no rows for', 'loan 7  ')", Dialect::recipe());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Fail);
    // The arguments are joined by one space and nothing is trimmed, so the two blanks at each end
    // survive. fail_text() is this raw text, and message() puts "fail: " in front of it.
    EXPECT_EQ(e.fail_text(), "  no rows for loan 7  ");
    EXPECT_EQ(e.message(), "fail:   no rows for loan 7  ");
  }
}

TEST(Host, CancellationFromAnotherThreadStopsAnEndlessLoop) {
  Module m("recipe.star");
  // Shared by two threads, hence atomic. The evaluation holds only a pointer to it, so it has to
  // stay alive until exec has returned and the other thread is joined.
  std::atomic<bool> cancel{false};
  EvalOptions options;
  options.cancel = &cancel;
  // The delay gives the script time to enter its loop, so that the flag is raised in the middle of
  // the evaluation.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    // The loop sits in a function because the recipe dialect refuses a for statement at the top
    // level. The range is far too long to finish or to be stored as a list.
    m.exec("def spin():\n  n = 0\n  for i in range(1 << 62):\n    n += i\nspin()\n",
           Dialect::recipe(), options);
    ADD_FAILURE() << "the loop ended by itself";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
    EXPECT_EQ(e.message(), "evaluation cancelled");
  }
  // Has to come before the end of the scope: destroying a std::thread that is still joinable
  // terminates the program, and the thread writes to a local variable.
  stopper.join();
  // prompt: well under the time a 2^62 loop would take (a loose bound, not a timing claim)
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Host, StepBudgetDepthAndRecursionPolicy) {
  // Doubly recursive, so it serves both the run that allows recursion, where fib(15) is 610, and
  // the run that refuses it.
  const char* fib =
      "def fib(n):\n  if n < 2:\n    return n\n  return fib(n - 1) + fib(n - 2)\nfib(15)\n";
  {
    Module m("recipe.star");
    EvalOptions options;
    options.allow_recursion = true;
    EXPECT_EQ(int_value(m.exec(fib, Dialect::recipe(), options)), 610);
  }
  {
    Module m("recipe.star");
    try {
      // No options are passed, so this also pins the default: recursion is off, and the first call
      // of fib from within fib fails.
      m.exec(fib, Dialect::recipe());
      ADD_FAILURE() << "recursion ran";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Depth);
      EXPECT_EQ(e.message(), "function fib called recursively");
    }
  }
  {
    Module m("recipe.star");
    EvalOptions options;
    // Needed to reach the limit at all. Without it the first nested call would be refused as
    // recursion, with the same kind but another message.
    options.allow_recursion = true;
    options.limits.max_call_depth = 50;
    try {
      m.exec("def down(n):\n  return down(n + 1)\ndown(0)\n", Dialect::recipe(), options);
      ADD_FAILURE() << "no depth limit";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Depth);
      EXPECT_EQ(e.message(), "maximum recursion depth exceeded: more than 50 calls active");
    }
  }
  {
    Module m("recipe.star");
    EvalOptions options;
    // Far below what a million iterations take, so the budget must end the loop. The script does
    // not recurse, which leaves the step count as the one limit it meets.
    options.limits.max_steps = 10000;
    try {
      m.exec("def spin():\n  for i in range(1000000):\n    pass\nspin()\n", Dialect::recipe(),
             options);
      ADD_FAILURE() << "no budget";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Budget);
      EXPECT_EQ(e.message(), "step budget of 10000 steps exhausted");
    }
  }
}

TEST(Host, FrozenNamespaceModuleIsSharedByTheEvaluationsThatLoadIt) {
  // a prelude evaluated once, frozen, and its functions called from another module
  Module prelude("norva.connectors");
  // Must be set before the exec below: names are resolved before anything runs, so the connect
  // inside call would otherwise be reported as unknown.
  prelude.set(
      "connect",
      new_native(prelude.heap(),
                 spec("connect",
                      {ParamSpec{"input", ParamPass::PositionalOrNamed, true, ParamType::Any, {}}},
                      [](Thread& th, const Arguments& a) {
                        return new_string(heap_of(th), to_json(th, a[0]));
                      })));
  // _op returns a closure that remembers provider and operation. Each call builds a new dict, so
  // it can still be changed after the module and its default params are frozen. on_error is added
  // only when given, which keeps the key out of the JSON otherwise.
  prelude.exec(
      "def _op(provider, operation):\n"
      "  def call(params = {}, on_error = None):\n"
      "    d = {'provider': provider, 'operation': operation, 'params': params}\n"
      "    if on_error != None:\n"
      "      d['on_error'] = on_error\n"
      "    return connect(d)\n"
      "  return call\n"
      "x_y__search = _op('x-y', 'search')\n",
      Dialect::recipe());
  // Freezing consumes the module, so prelude is not used after this line.
  FrozenModule frozen = std::move(prelude).freeze();
  Value op = *frozen.get("x_y__search");

  Module script("recipe.star");
  // op belongs to the prelude, not to the script's heap. The script's module is therefore made to
  // hold the frozen one for as long as it may call into it.
  script.keep_alive(frozen);
  Heap& h = script.heap();
  script.set(
      "norva",
      new_namespace(
          h, "norva",
          {{"connectors", new_namespace(h, "norva.connectors",
                                        {{"x_y", new_namespace(h, "x_y", {{"search", op}})}})}}));
  Value v = script.exec(
      "norva.connectors.x_y.search() + ' ' + norva.connectors.x_y.search({'q': 1}, on_error = "
      "'skip')",
      Dialect::recipe());
  // Keys come out sorted, not in the order of insertion: on_error is added last but printed first.
  // The first call shows the default params as an empty object and no on_error.
  EXPECT_EQ(
      v.str(),
      "{\"operation\":\"search\",\"params\":{},\"provider\":\"x-y\"} "
      "{\"on_error\":\"skip\",\"operation\":\"search\",\"params\":{\"q\":1},\"provider\":\"x-y\"}");
}

// A value of a host type: scripts hold it, pass it around and read its attributes.
class Loan final : public HostValue {
 public:
  Loan(Heap& h, std::string id) : HostValue(h), id_(std::move(id)) {}
  std::string_view type_name() const override { return "loan"; }
  std::string repr() const override { return "<loan " + id_ + ">"; }
  // An empty optional means that there is no such attribute, and the interpreter turns it into the
  // error "loan has no .amount field or method". Names answered here should also be listed by
  // attr_names(), which is what dir() shows.
  std::optional<Value> attr(Thread& th, std::string_view name) const override {
    if (name == "id") return new_string(heap_of(th), id_);
    return std::nullopt;
  }
  std::vector<std::string> attr_names() const override { return {"id"}; }

 private:
  std::string id_;
};

TEST(Host, ScriptsHoldHostValues) {
  Module m("recipe.star");
  // The object is constructed with the heap of the module that holds it, and the test does not
  // delete it.
  m.set("loan", Value::object(new Loan(m.heap(), "L-7")));
  // Touches each override once: type() uses type_name(), .id uses attr(), dir() uses attr_names(),
  // and the repr of the list calls repr() for both of its elements.
  Value v =
      m.exec("held = [loan, loan]\n'%s %s %s %s' % (type(loan), held[1].id, repr(held), dir(loan))",
             Dialect::recipe());
  EXPECT_EQ(v.str(), "loan L-7 [<loan L-7>, <loan L-7>] [\"id\"]");
  try {
    m.exec("loan.amount", Dialect::recipe());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "loan has no .amount field or method");
  }
}

TEST(Json, EncodeDecodeAndWhatCannotBeEncoded) {
  Module m("recipe.star");
  m.set("json", json_module(m.heap()));
  // Encoding sorts the keys, while decoding keeps their order in the text, b before a. Big
  // integers keep all their digits and -0 decodes to the int 0. The four backslashes before u00e9
  // are halved by C++ and again by the script's string literal, so the decoder receives a JSON
  // escape.
  const std::pair<const char*, const char*> cases[] = {
      {"json.encode({'b': 1, 'a': [1, 2.5, None, True, 'x\\n']})",
       "{\"a\":[1,2.5,null,true,\"x\\n\"],\"b\":1}"},
      {"json.encode((1, 2))", "[1,2]"},
      {"json.encode(1 << 70)", "1180591620717411303424"},
      {"repr(json.decode('{\"b\": 1, \"a\": [1.5, -0, \"\\\\u00e9\"]}'))",
       "{\"b\": 1, \"a\": [1.5, 0, \"é\"]}"},
      {"json.indent('{\"a\":[1,2]}')", "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t]\n}"},
  };
  for (auto& [script, want] : cases)
    EXPECT_EQ(m.exec(script, Dialect::recipe()).str(), want) << script;
  // The path to the bad value reads from the outside in: list index 1, then dict key "k". Offsets
  // count from 0, so the five characters of [1, 2 end at offset 5. A container met again inside
  // itself is an error instead of endless recursion.
  const std::pair<const char*, const char*> failures[] = {
      {"json.encode(len)", "json.encode: cannot encode builtin_function_or_method as JSON"},
      {"json.encode({1: 2})", "json.encode: dict has int key, want string"},
      {"json.encode([1, {'k': float('nan')}])",
       "json.encode: at list index 1: in dict key \"k\": cannot encode non-finite float nan"},
      {"json.decode('[1, 2')", "json.decode: at offset 5, unexpected end of file"},
      {"x = [1]\nx.append(x)\njson.encode(x)",
       "json.encode: at list index 1: cannot encode list that contains itself as JSON"},
      {"d = {}\nd['k'] = [d]\njson.encode(d)",
       "json.encode: in dict key \"k\": at list index 0: cannot encode dict that contains itself "
       "as JSON"},
  };
  for (auto& [script, want] : failures) {
    try {
      m.exec(script, Dialect::recipe());
      ADD_FAILURE() << script;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), want) << script;
    }
  }
  // the host side of the same encoding
  Value d = m.exec("{'z': (1, 2), 'a': None}", Dialect::recipe());
  EXPECT_EQ(m.to_json(d), "{\"a\":null,\"z\":[1,2]}");
}

TEST(Host, NativeFunctionsSeeTheLineOfTheInnermostCall) {
  Module m("recipe.star");
  auto where = spec("where", {}, [](Thread& th, const Arguments&) {
    // The line is optional, and 0 stands for a call without one, which cannot be mistaken for a
    // real line.
    return new_int(heap_of(th), call_site_line(th).value_or(0));
  });
  m.set("where", new_native(m.heap(), where));
  const Value v = m.exec(
      "def f():\n"
      "  return where()\n"
      "\n"
      "[f(), where(),\n"
      " [where()][0]]\n",
      Dialect::recipe());
  // f() gives 2, the line of the where() call inside it, not 4, where f itself is called. The last
  // call gives 5 although its statement starts on 4, so the line belongs to the call and not to
  // the statement.
  EXPECT_EQ(m.to_json(v), "[2,4,5]");
}

}  // namespace
}  // namespace norva::starlark
