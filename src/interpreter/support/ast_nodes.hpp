// The host syntax tree's node and operator classes, for the compilers that
// dispatch on the kind of a node or of its operator, and the names of the
// node fields they read. The classes are looked up in the host's `ast` module
// once and kept for the life of the process.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

#define TARNIVEX_AST_NODE_KINDS(X) \
    X(AST)                         \
    X(stmt)                        \
    X(expr)                        \
    X(comprehension)               \
    X(keyword)                     \
    X(NamedExpr)                   \
    X(Await)                       \
    X(Assign)                      \
    X(AnnAssign)                   \
    X(AugAssign)                   \
    X(Pass)                        \
    X(Expr)                        \
    X(Return)                      \
    X(FunctionDef)                 \
    X(ClassDef)                    \
    X(Import)                      \
    X(ImportFrom)                  \
    X(TypeAlias)                   \
    X(AsyncFunctionDef)            \
    X(Assert)                      \
    X(If)                          \
    X(While)                       \
    X(For)                         \
    X(Break)                       \
    X(Continue)                    \
    X(Match)                       \
    X(MatchValue)                  \
    X(MatchSingleton)              \
    X(MatchOr)                     \
    X(MatchAs)                     \
    X(Constant)                    \
    X(Name)                        \
    X(Attribute)                   \
    X(List)                        \
    X(Tuple)                       \
    X(Starred)                     \
    X(Subscript)                   \
    X(BinOp)                       \
    X(Compare)                     \
    X(UnaryOp)                     \
    X(arg)                         \
    X(Call)                        \
    X(IfExp)                       \
    X(BoolOp)                      \
    X(And)                         \
    X(Or)                          \
    X(Dict)                        \
    X(DictComp)                    \
    X(Set)                         \
    X(SetComp)                     \
    X(ListComp)                    \
    X(GeneratorExp)                \
    X(Lambda)                      \
    X(Raise)                       \
    X(Add)                         \
    X(Sub)                         \
    X(Mult)                        \
    X(Div)                         \
    X(FloorDiv)                    \
    X(Mod)                         \
    X(Pow)                         \
    X(BitOr)                       \
    X(USub)                        \
    X(UAdd)                        \
    X(Not)                         \
    X(Eq)                          \
    X(NotEq)                       \
    X(Lt)                          \
    X(LtE)                         \
    X(Gt)                          \
    X(GtE)                         \
    X(Is)                          \
    X(IsNot)                       \
    X(In)                          \
    X(NotIn)                       \
    X(Slice)                       \
    X(Store)                       \
    X(Load)                        \
    X(JoinedStr)                   \
    X(FormattedValue)

enum class AstKind {
#define TARNIVEX_AST_ENUM(name) name,
    TARNIVEX_AST_NODE_KINDS(TARNIVEX_AST_ENUM)
#undef TARNIVEX_AST_ENUM
};

// The fields of the host's tree nodes that the compilers read, interned
// (`AttributeName`): they read several fields of every node.
namespace ast_fields {
#define TARNIVEX_AST_FIELD(name) \
    inline AttributeName name { #name }
TARNIVEX_AST_FIELD(annotation);
TARNIVEX_AST_FIELD(arg);
TARNIVEX_AST_FIELD(args);
TARNIVEX_AST_FIELD(asname);
TARNIVEX_AST_FIELD(attr);
TARNIVEX_AST_FIELD(body);
TARNIVEX_AST_FIELD(cases);
TARNIVEX_AST_FIELD(col_offset);
TARNIVEX_AST_FIELD(comparators);
TARNIVEX_AST_FIELD(conversion);
TARNIVEX_AST_FIELD(ctx);
TARNIVEX_AST_FIELD(defaults);
TARNIVEX_AST_FIELD(elt);
TARNIVEX_AST_FIELD(elts);
TARNIVEX_AST_FIELD(end_lineno);
TARNIVEX_AST_FIELD(exc);
TARNIVEX_AST_FIELD(format_spec);
TARNIVEX_AST_FIELD(func);
TARNIVEX_AST_FIELD(generators);
TARNIVEX_AST_FIELD(guard);
TARNIVEX_AST_FIELD(id);
TARNIVEX_AST_FIELD(ifs);
TARNIVEX_AST_FIELD(is_async);
TARNIVEX_AST_FIELD(iter);
TARNIVEX_AST_FIELD(keys);
TARNIVEX_AST_FIELD(keywords);
TARNIVEX_AST_FIELD(kwarg);
TARNIVEX_AST_FIELD(kwonlyargs);
TARNIVEX_AST_FIELD(left);
TARNIVEX_AST_FIELD(level);
TARNIVEX_AST_FIELD(lineno);
TARNIVEX_AST_FIELD(lower);
TARNIVEX_AST_FIELD(module);
TARNIVEX_AST_FIELD(msg);
TARNIVEX_AST_FIELD(name);
TARNIVEX_AST_FIELD(names);
TARNIVEX_AST_FIELD(op);
TARNIVEX_AST_FIELD(operand);
TARNIVEX_AST_FIELD(ops);
TARNIVEX_AST_FIELD(orelse);
TARNIVEX_AST_FIELD(pattern);
TARNIVEX_AST_FIELD(patterns);
TARNIVEX_AST_FIELD(posonlyargs);
TARNIVEX_AST_FIELD(returns);
TARNIVEX_AST_FIELD(right);
TARNIVEX_AST_FIELD(slice);
TARNIVEX_AST_FIELD(step);
TARNIVEX_AST_FIELD(subject);
TARNIVEX_AST_FIELD(target);
TARNIVEX_AST_FIELD(targets);
TARNIVEX_AST_FIELD(test);
TARNIVEX_AST_FIELD(type_params);
TARNIVEX_AST_FIELD(upper);
TARNIVEX_AST_FIELD(value);
TARNIVEX_AST_FIELD(values);
TARNIVEX_AST_FIELD(vararg);
#undef TARNIVEX_AST_FIELD
}  // namespace ast_fields

// The host class `ast.<kind>` (borrowed; lives as long as the process).
nb::handle ast_class(AstKind kind);

// isinstance(node, ast.<kind>)
bool is_ast(nb::handle node, AstKind kind);

// The host's `type(value).__name__`, as messages name a node or a value's type.
std::string type_name_of(nb::handle value);

// Calls `visit` for each direct child of `node`, in the order of the host's
// `ast.iter_child_nodes`: every field of `node._fields` that holds a node, and
// the nodes of every field that holds a list. Walked natively: compilers that
// search a tree do so for every statement.
void for_each_child_node(nb::handle node, const std::function<void(nb::handle)>& visit);

// Calls `visit` for every node under `node`, the node itself first and the
// children in field order (the walk of the host's ast.NodeVisitor).
void for_each_node(nb::handle node, const std::function<void(nb::handle)>& visit);

// `node` and every node under it, breadth first, in the order of the host's
// `ast.walk`.
std::vector<nb::object> walk_nodes(nb::handle node);

// Whether evaluating `node` again gives the same value and does nothing
// else: a constant (negated or not), a name, or a field read from a name.
bool reads_without_effects(nb::handle node);

// The node under `root` (or `root` itself) that holds `node` as a direct
// child, found by identity; nothing when `node` is not under `root`.
std::optional<nb::object> parent_node(nb::handle root, nb::handle node);

// The statement list (a `body`, `orelse` or `finalbody` of the node that
// holds it) in which `statement` stands under `root`, and its index there;
// nothing where it stands in none.
std::optional<std::pair<nb::list, Py_ssize_t>> statement_list_of(nb::handle root,
                                                                 nb::handle statement);

// A new `ast.Constant` of `value` carrying the source location of `node`: a
// literal that a compiler adds to the program and compiles like one written
// in the source.
nb::object located_constant(nb::handle value, nb::handle node);

}  // namespace tarnivex::interpreter
