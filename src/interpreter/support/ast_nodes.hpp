// The host syntax tree's node and operator classes, for the compilers that
// dispatch on the kind of a node or of its operator. The classes are looked up
// in the host's `ast` module once and kept for the life of the process.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

#define TARNIVEX_AST_NODE_KINDS(X) \
    X(AST)                         \
    X(Assign)                      \
    X(AnnAssign)                   \
    X(AugAssign)                   \
    X(Pass)                        \
    X(Expr)                        \
    X(Return)                      \
    X(FunctionDef)                 \
    X(Assert)                      \
    X(If)                          \
    X(While)                       \
    X(For)                         \
    X(Break)                       \
    X(Continue)                    \
    X(Constant)                    \
    X(Name)                        \
    X(Attribute)                   \
    X(List)                        \
    X(Tuple)                       \
    X(Subscript)                   \
    X(BinOp)                       \
    X(Compare)                     \
    X(UnaryOp)                     \
    X(Call)                        \
    X(IfExp)                       \
    X(BoolOp)                      \
    X(And)                         \
    X(Or)                          \
    X(Dict)                        \
    X(DictComp)                    \
    X(Set)                         \
    X(SetComp)                     \
    X(Add)                         \
    X(Sub)                         \
    X(Mult)                        \
    X(Div)                         \
    X(FloorDiv)                    \
    X(Mod)                         \
    X(Pow)                         \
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
    X(JoinedStr)                   \
    X(FormattedValue)

enum class AstKind {
#define TARNIVEX_AST_ENUM(name) name,
    TARNIVEX_AST_NODE_KINDS(TARNIVEX_AST_ENUM)
#undef TARNIVEX_AST_ENUM
};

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

// `node` and every node under it, breadth first, in the order of the host's
// `ast.walk`.
std::vector<nb::object> walk_nodes(nb::handle node);

}  // namespace tarnivex::interpreter
