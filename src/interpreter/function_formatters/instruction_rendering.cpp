// One readable line per instruction record: "  [{index}] {op} {detail}".
//
// The operand keys of an op and their kinds come from the op table
// (instruction_set.hpp); the listing adds only the text around them. A detail
// template names operands by their position in the op's row ("{0}" is the
// row's first key), and each operand prints by its kind: a temporary as
// "temp[N]", a constant as its pooled value, a field, label, callee, class or
// built-in by its name, a message in quoted form.
#include "interpreter/function_formatters.hpp"

#include <array>
#include <format>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/function_formatters/program_members.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The detail of one op. Besides "{0}".."{2}" a template may hold "{ann}" (the
// annotation of the destination `temp`), "{cast}" (the name of a CAST's target
// type), "{field_type}" (the declared type of a stored field) and "{call}"
// (the whole detail of a call, whose form depends on its number of results).
struct LineForm {
    Op op;
    std::string_view detail;
    // Shown for a message operand that cannot be looked up.
    std::string_view missing_message = {};
};

constexpr LineForm kLineForms[] = {
    {Op::LOAD_CONST, "=> {1} = {0}{ann}"},
    {Op::LOAD_NONE_REF, "=> {0} = None{ann}"},
    {Op::LOAD_EMPTY_LIST, "=> {0} = []{ann}"},
    {Op::LOAD_FIELD, "=> {2} = {0}.{1}{ann}"},
    {Op::STORE_FIELD, "=> {0}.{1} = {2}{field_type}"},
    {Op::MOVE, "=> {1} = {0}{ann}"},
    {Op::MV_TMP, "=> {1} = {0}{ann}"},
    {Op::CAST, "=> {1} = {cast}({0}){ann}"},
    {Op::NOT, "=> {1} = not {0}{ann}"},
    {Op::LEN, "=> {1} = len({0}){ann}"},
    {Op::LIST_COPY, "=> {1} = {0}[:]{ann}"},
    {Op::ADD, "=> {2} = {0} + {1}{ann}"},
    {Op::SUB, "=> {2} = {0} - {1}{ann}"},
    {Op::MULT, "=> {2} = {0} * {1}{ann}"},
    {Op::DIV, "=> {2} = {0} / {1}{ann}"},
    {Op::FLOOR_DIV, "=> {2} = {0} // {1}{ann}"},
    {Op::MOD, "=> {2} = {0} % {1}{ann}"},
    {Op::POW, "=> {2} = {0} ** {1}{ann}"},
    {Op::EQ, "=> {2} = {0} == {1}{ann}"},
    {Op::NE, "=> {2} = {0} != {1}{ann}"},
    {Op::LT, "=> {2} = {0} < {1}{ann}"},
    {Op::LE, "=> {2} = {0} <= {1}{ann}"},
    {Op::GT, "=> {2} = {0} > {1}{ann}"},
    {Op::GE, "=> {2} = {0} >= {1}{ann}"},
    {Op::IS, "=> {2} = {0} is {1}{ann}"},
    {Op::ISNOT, "=> {2} = {0} is not {1}{ann}"},
    {Op::LIST_CONCAT, "=> {2} = {0} + {1}{ann}"},
    {Op::JUMP, "=> {0}"},
    {Op::JUMP_IF_FALSE, "=> if false {0} -> {1}"},
    {Op::JUMP_IF_TRUE, "=> if true {0} -> {1}"},
    {Op::CALL, "{call}"},
    {Op::NEW, "=> {2} = new {0}({1}){ann}"},
    {Op::NEW_LIST, "=> {1} = [{0}]{ann}"},
    {Op::CALL_BI, "{call}"},
    // Without values the trailing blank goes: "=> return".
    {Op::RETURN, "=> return {0}"},
    {Op::LIST_APPEND, "=> {0}.append({1})"},
    {Op::LIST_RESERVE, "=> {0}.reserve({1})"},
    {Op::LIST_GET, "=> {2} = {0}[{1}]{ann}"},
    {Op::LIST_GET_S, "=> {2} = {0}[{1}] (safe){ann}"},
    {Op::LIST_SET, "=> {0}[{1}] = {2}"},
    {Op::ARRAY_GET, "=> {2} = {0}[{1}]{ann}"},
    {Op::ARRAY_SET, "=> {0}[{1}] = {2}"},
    {Op::LIST_CLEAR, "=> {0}.clear()"},
    {Op::LIST_EXTEND, "=> {0}.extend({1})"},
    {Op::LIST_REPEAT, "=> {2} = {0} * {1}{ann}"},
    {Op::LIST_REPEAT_INPLACE, "=> {0} *= {1}"},
    {Op::LIST_POP, "=> {1} = {0}.pop(){ann}"},
    {Op::LIST_CONTAINS, "=> {2} = {0} in {1}{ann}"},
    {Op::LIST_NOT_CONTAINS, "=> {2} = {0} not in {1}{ann}"},
    {Op::TRAP, "=> TRAP: {0}", "Unreachable code executed"},
    {Op::ASSERT, "=> ASSERT {0} , {1}", "Assertion failed"},
};
// CALL_SELF, MOVE_WORLD_RESULT and SYNC_WORLDS print in the generic form.
static_assert(std::size(kLineForms) == kOpCount - 3);

const LineForm* line_form_of(Op op) {
    static const auto forms = [] {
        std::array<const LineForm*, kOpCount> by_op{};
        for (const LineForm& form : kLineForms) by_op[static_cast<std::size_t>(form.op)] = &form;
        return by_op;
    }();
    return forms[static_cast<std::size_t>(op)];
}

bool is_index_or_attribute_error(const nb::python_error& error) {
    return error.matches(PyExc_IndexError) || error.matches(PyExc_AttributeError);
}

// What one line is rendered from.
struct Line {
    nb::handle instr;
    nb::handle temp_types;
    nb::handle prog;  // None when no program is given
    const OpShape& shape;
    const LineForm& form;

    bool has_program() const { return !prog.is_none(); }
    std::optional<nb::object> operand(const Key& key) const { return find(instr, key); }
    nb::object constant_registry() const { return member(prog, members::_constant_registry); }
    nb::object string_constant(nb::handle index) const {
        return member(constant_registry(), members::string_constants)[index];
    }
    std::optional<nb::object> type_of(const Key& temp_key) const {
        auto temp = operand(temp_key);
        if (!temp) return std::nullopt;
        return temp_type_entry(temp_types, *temp);
    }
};

std::string temp_text(const std::optional<nb::object>& temp) {
    return "temp[" + (temp ? text_of(*temp) : std::string("?")) + "]";
}

std::string temp_list_text(const std::optional<nb::object>& temps) {
    std::string text;
    if (!temps) return text;
    for (nb::handle temp : *temps) {
        if (!text.empty()) text += ", ";
        text += temp_text(nb::borrow(temp));
    }
    return text;
}

// The pooled constant; its pool follows the type of the destination `temp`.
std::string constant_text(const Line& line, const std::optional<nb::object>& index) {
    auto destination = line.type_of(keys::temp);
    if (!index || !line.has_program() || !destination) return "?";
    const AttributeName& pool =
        is_scalar_float(*destination) ? members::float_constants : members::int_constants;
    return repr_of(member(line.constant_registry(), pool)[*index]);
}

// The class and the name of the field that a field operand addresses, when
// the object temporary's type names a class that has that many fields.
struct FieldRef {
    nb::object class_name;
    nb::object field_name;
};

std::optional<FieldRef> field_ref(const Line& line, const std::optional<nb::object>& index) {
    if (!index || !line.has_program()) return std::nullopt;
    auto object_type = line.type_of(keys::obj_temp);
    if (!object_type || !is_scalar_object(*object_type)) return std::nullopt;
    nb::object class_name = required(*object_type, keys::instance_type);
    nb::object registry = member(line.prog, members::_dataclass_registry);
    nb::object class_index = member(registry, members::get_class_index)(class_name);
    nb::object field_names = member(registry, members::_class_field_names)[class_index];
    if (integer_of(*index) >= static_cast<std::int64_t>(nb::len(field_names))) return std::nullopt;
    return FieldRef{class_name, field_names[*index]};
}

std::string jump_target_text(const Line& line, const std::optional<nb::object>& index) {
    if (index && line.has_program()) return text_of(line.string_constant(*index));
    if (auto target = find(line.instr, keys::target)) return text_of(*target);
    return "?";
}

std::string message_text(const Line& line, const std::optional<nb::object>& index) {
    if (index && line.has_program()) return repr_of(line.string_constant(*index));
    return repr_of(nb::str(line.form.missing_message.data(), line.form.missing_message.size()));
}

// The first registered name whose index is the callee's.
std::string callee_text(const Line& line, const std::optional<nb::object>& index) {
    if (!index || !line.has_program()) return "?";
    nb::object registry = function_registry_of(line.prog);
    nb::object name_to_index = member(registry, members::_function_name_to_index);
    for (nb::handle item : name_to_index.attr("items")()) {
        nb::tuple pair = nb::borrow<nb::tuple>(item);
        if (pair[1].equal(*index)) return text_of(pair[0]);
    }
    return "?";
}

// A built-in's name; a string pool or registry that cannot answer leaves "?".
std::string builtin_text(const Line& line, const std::optional<nb::object>& index) {
    if (!index || index->is_none() || !line.has_program()) return "?";
    try {
        return text_of(member(line.constant_registry(), members::get_string)(*index));
    } catch (const nb::python_error& error) {
        if (!is_index_or_attribute_error(error)) throw;
        return "?";
    }
}

std::string class_name_text(const Line& line, const std::optional<nb::object>& index) {
    if (!index || index->is_none() || !line.has_program()) return "?";
    nb::object strings = member(line.constant_registry(), members::string_constants);
    std::int64_t position = integer_of(*index);
    if (position < 0 || position >= static_cast<std::int64_t>(nb::len(strings))) return "?";
    return text_of(strings[*index]);
}

std::string operand_text(const Line& line, const OperandKey& key) {
    auto value = line.operand(*key.key);
    switch (key.kind) {
        case OperandKind::temp:
            return temp_text(value);
        case OperandKind::temp_list:
            return temp_list_text(value);
        case OperandKind::constant:
            return constant_text(line, value);
        case OperandKind::field: {
            auto field = field_ref(line, value);
            return field ? text_of(field->field_name) : "?";
        }
        case OperandKind::label:
            return jump_target_text(line, value);
        case OperandKind::function:
            return callee_text(line, value);
        case OperandKind::class_name:
            return class_name_text(line, value);
        case OperandKind::builtin_name:
            return builtin_text(line, value);
        case OperandKind::message:
            return message_text(line, value);
    }
    raise_internal_error("operand kind without a listing form");
}

std::string annotation_text(const Line& line) {
    auto temp = line.operand(keys::temp);
    return temp ? temp_annotation(*temp, line.temp_types) : "";
}

// The name of a CAST's target type, from the type of its destination.
std::string cast_type_text(const Line& line) {
    auto destination = line.type_of(keys::temp);
    if (!destination) return "unknown";
    nb::handle type_info = *destination;
    if (is_list(type_info)) return format_type_info(type_info);
    if (is_scalar_float(type_info)) return "float";
    if (optional_str(type_info, keys::eo_runtime_type, "") == type_names::Bool) return "bool";
    if (is_scalar_enum(type_info) || is_scalar_object(type_info))
        return required_str(type_info, keys::instance_type);
    if (is_scalar_int(type_info)) return "int";
    raise_value_error("Cannot format CAST instruction: unhandled destination type " +
                      format_type_info(type_info));
}

// " (Float)" for the declared type of the field a STORE_FIELD writes; nothing
// when the field or its type cannot be found.
std::string field_type_text(const Line& line) {
    auto field = field_ref(line, line.operand(keys::field_index));
    if (!field) return "";
    nb::object registry = member(line.prog, members::_dataclass_registry);
    nb::object field_type;
    try {
        field_type =
            member(registry, members::get_field_type)(field->class_name, field->field_name);
    } catch (const nb::python_error& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        return "";
    }
    return field_type.is_none() ? "" : " (" + format_type(field_type) + ")";
}

// "=> callee(args)", "=> temp[R] = callee(args) (type)" or, for several
// results, "=> temp[R1], temp[R2] = callee(args) (type1, type2)".
std::string call_text(const Line& line) {
    auto operands = line.shape.operands();
    std::string call =
        std::format("{}({})", operand_text(line, *operands[0]), operand_text(line, *operands[1]));
    std::string results;
    std::string types;
    if (auto result_temps = line.operand(*operands[2]->key)) {
        for (nb::handle result : *result_temps) {
            if (!results.empty()) results += ", ";
            results += temp_text(nb::borrow(result));
            if (auto entry = temp_type_entry(line.temp_types, result)) {
                if (!types.empty()) types += ", ";
                types += format_type_with_storage(*entry);
            }
        }
    }
    if (results.empty()) return "=> " + call;
    return "=> " + results + " = " + call + (types.empty() ? "" : " (" + types + ")");
}

std::string expand(const Line& line) {
    std::string_view pattern = line.form.detail;
    std::string text;
    size_t position = 0;
    while (position < pattern.size()) {
        size_t open = pattern.find('{', position);
        if (open == std::string_view::npos) {
            text += pattern.substr(position);
            break;
        }
        text += pattern.substr(position, open - position);
        size_t close = pattern.find('}', open);
        std::string_view name = pattern.substr(open + 1, close - open - 1);
        if (name == "ann") {
            text += annotation_text(line);
        } else if (name == "cast") {
            text += cast_type_text(line);
        } else if (name == "field_type") {
            text += field_type_text(line);
        } else if (name == "call") {
            text += call_text(line);
        } else {
            text += operand_text(line, *line.shape.operands()[name[0] - '0']);
        }
        position = close + 1;
    }
    // Only a RETURN without values loses its trailing blank; a label or
    // target text is shown exactly as it is.
    if (line.form.op == Op::RETURN && text.ends_with(' ')) text.pop_back();
    return text;
}

// The parts of an op without a form of its own: each of a few well-known keys
// that the record has, as key=value.
std::string generic_detail(nb::handle instr) {
    std::string text;
    auto part = [&](const Key& key, auto render) {
        if (auto value = find(instr, key)) {
            text += ' ';
            text += render(*value);
        }
    };
    part(keys::value, [](nb::handle v) { return "value=" + repr_of(v); });
    part(keys::obj_temp, [](nb::handle v) { return "obj_temp=" + text_of(v); });
    part(keys::field_name, [](nb::handle v) { return "field='" + text_of(v) + "'"; });
    part(keys::temp, [](nb::handle v) { return "temp=" + text_of(v); });
    part(keys::left_temp, [](nb::handle v) { return "left_temp=" + text_of(v); });
    part(keys::right_temp, [](nb::handle v) { return "right_temp=" + text_of(v); });
    return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string format_instruction(nb::handle instr, std::int64_t index, nb::handle temp_types,
                               nb::handle /*label_to_index*/, nb::handle prog) {
    nb::object op = required_op(instr);

    std::string label_prefix;
    if (auto labels = find(instr, keys::label); labels && truth_of(*labels)) {
        for (nb::handle label : *labels) {
            if (!label_prefix.empty()) label_prefix += ", ";
            label_prefix += text_of(label);
        }
        label_prefix += ": ";
    }
    std::string head = std::format("  [{}] {}{}", index, label_prefix, text_of(op));

    const OpShape* shape = find_op(op);
    const LineForm* form = shape != nullptr ? line_form_of(shape->op) : nullptr;
    if (form == nullptr) return head + generic_detail(instr);

    if (shape->op == Op::JUMP) {
        if (auto jump_type = find(instr, keys::jump_type); jump_type && truth_of(*jump_type))
            head = replace_all(head, name_of(Op::JUMP), text_of(jump_type->attr("upper")()));
    }
    Line line{instr, temp_types, prog, *shape, *form};
    return head + " " + expand(line);
}

}  // namespace tarnivex::interpreter
