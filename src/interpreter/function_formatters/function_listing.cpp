// The numbered listing of a registered function's blocks and its metadata
// report, both read afresh from the program's function registry on every call.
#include "interpreter/function_formatters.hpp"

#include <algorithm>
#include <format>
#include <string_view>
#include <vector>

#include "interpreter/default_validator.hpp"
#include "interpreter/function_formatters/program_members.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// Turns a registered function into text or into a metadata record, starting from calls on the
// program's function registry. Both text reports collect their lines in a vector that is joined at
// the end, and both walk the blocks through one shared routine whose callbacks supply the heading,
// the instruction line and whatever follows a block. The metadata report first builds the metadata
// record and then formats it, so its parameters and returns come from that record, while the
// temporary types come from the registry again. An empty table counts as an absent one throughout.
bool is_empty_table(nb::handle table) { return table.is_none() || !truth_of(table); }

// The texts of a host sequence joined by `separator`.
template <typename Render>
std::string join(nb::handle items, std::string_view separator, Render render) {
    std::string text;
    // A flag, not a test for empty `text`, marks the first item: a first item that renders as ""
    // must still be followed by a separator.
    bool first = true;
    for (nb::handle item : items) {
        if (!first) text += separator;
        text += render(item);
        first = false;
    }
    return text;
}

// Newlines go between lines only, so the text ends in one only when the last line is empty: "a",
// "b", "" gives "a\nb\n".
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// A record's list under `key`, as a new list; empty when the key is missing.
nb::list list_entry(nb::handle record, const Key& key) {
    if (auto value = find(record, key)) return nb::list(*value);
    return nb::list();
}

nb::list blocks_of(nb::handle block_structure) {
    // None reads as a structure without blocks, so callers can loop over the result without a
    // check of their own.
    if (block_structure.is_none()) return nb::list();
    return list_entry(block_structure, keys::blocks);
}

// A function's stored temporary types, None when it has none: an empty table
// reads like no table at all.
nb::object stored_temp_types(nb::handle registry, nb::handle func_name) {
    nb::object temp_types = registry_call(registry, members::get_temp_types, func_name);
    // With empty tables turned into None, later lookups find no entry and annotations are left
    // out.
    return is_empty_table(temp_types) ? nb::none() : temp_types;
}

std::string block_heading(nb::handle block) {
    return std::format("Block '{}':", text_of(member(block, members::label)));
}

// Every block's heading and instruction lines, the instructions numbered over
// the whole function; `after_block` appends what follows a block.
template <typename Heading, typename InstructionLine, typename AfterBlock>
void append_blocks(std::vector<std::string>& lines, const nb::list& blocks, Heading heading,
                   InstructionLine instruction_line, AfterBlock after_block) {
    // Declared outside the block loop so that numbering runs on: after a block of two
    // instructions, the next block starts at 2.
    std::int64_t flat_index = 0;
    for (nb::handle block : blocks) {
        lines.push_back(heading(block));
        for (nb::handle instr : member(block, members::instructions))
            lines.push_back(instruction_line(instr, flat_index++));
        // Runs for a block without instructions too. The callback appends to the same `lines`, so
        // its output lands between this block and the next heading.
        after_block(block);
    }
}

// The parameter's validated default; a `DefaultValue` without default where
// the signature has none or holds something else.
DefaultValue default_at(const nb::list& defaults, size_t index) {
    // The length is tested first because the defaults may be fewer than the parameters; the type
    // test keeps the cast from failing on another kind of object.
    if (index < nb::len(defaults) && nb::isinstance<DefaultValue>(defaults[index]))
        return nb::cast<DefaultValue>(defaults[index]);
    return DefaultValue{};
}

// The highest temporary index that the instructions name under the scanned
// keys, starting from the last parameter's.
std::int64_t highest_temp(const nb::list& blocks, std::int64_t num_params) {
    static const Key* const scanned[] = {&keys::temp, &keys::obj_temp, &keys::left_temp,
                                         &keys::right_temp};
    // Parameters occupy the first temporaries, so three of them start the search at 2, and an
    // instruction naming temporary 7 raises it to 7. With no parameters and nothing found the
    // result is -1.
    std::int64_t highest = num_params - 1;
    for (nb::handle block : blocks) {
        for (nb::handle instr : member(block, members::instructions)) {
            // A record that is not a dict is passed over, not reported as an error.
            if (!PyDict_Check(instr.ptr())) continue;
            for (const Key* key : scanned) {
                if (auto value = find(instr, *key)) highest = std::max(highest, integer_of(*value));
            }
        }
    }
    return highest;
}

std::string parameter_line(nb::handle parameter) {
    std::string line =
        std::format("  [{}] {}: {}", text_of(required(parameter, keys::temp_register)),
                    text_of(required(parameter, keys::name)),
                    format_type_with_storage(required(parameter, keys::type)));
    // The flag decides, not the value: a parameter whose default is None prints " = None", while
    // one without a default also stores None but prints nothing.
    if (truth_of(required(parameter, keys::has_default)))
        line += " = " + repr_of(required(parameter, keys::default_));
    return line;
}

}  // namespace

std::string format_function_instructions(nb::handle prog, nb::handle func_name,
                                         bool include_details) {
    nb::object registry = function_registry_of(prog);
    std::string name = text_of(func_name);
    std::string not_found = std::format("Function '{}' not found in registry", name);
    if (!truth_of(registry_call(registry, members::has_function, func_name))) return not_found;
    nb::object block_structure = registry_call(registry, members::get_instructions, func_name);
    // A function that is registered but has no block structure gives the same text as an unknown
    // one; an empty block list gets its own message below.
    if (block_structure.is_none()) return not_found;
    nb::list blocks = blocks_of(block_structure);
    if (nb::len(blocks) == 0) return std::format("Function '{}' has no blocks", name);
    nb::object temp_types = stored_temp_types(registry, func_name);

    std::vector<std::string> lines{std::format("Instructions for function '{}':", name), ""};
    auto instruction_line = [&](nb::handle instr, std::int64_t flat_index) {
        // The short form needs only the op of the record, so temporary types and the program's
        // pools are not consulted.
        if (include_details)
            return format_instruction(instr, flat_index, temp_types, nb::none(), prog);
        return std::format("  [{}] {}", flat_index, text_of(required_op(instr)));
    };
    // The callback leaves a blank line after each block, the last included, so the listing ends in
    // a newline.
    append_blocks(lines, blocks, block_heading, instruction_line,
                  [&](nb::handle) { lines.emplace_back(); });
    return join_lines(lines);
}

// When a label repeats, the later block takes the value but the key keeps the place of its first
// appearance in the dict's order.
nb::dict get_label_to_block(nb::handle block_structure) {
    nb::dict label_to_block;
    for (nb::handle block : blocks_of(block_structure))
        label_to_block[member(block, members::label)] = block;
    return label_to_block;
}

// Here the index restarts at 0 in each block, unlike the running number of the text listing, so it
// identifies an instruction only together with the label.
nb::list get_all_instructions(nb::handle block_structure) {
    nb::list all;
    for (nb::handle block : blocks_of(block_structure)) {
        nb::object label = member(block, members::label);
        std::int64_t index = 0;
        for (nb::handle instr : member(block, members::instructions))
            all.append(nb::make_tuple(label, index++, instr));
    }
    return all;
}

nb::object get_function_metadata(nb::handle prog, nb::handle func_name) {
    nb::object registry = function_registry_of(prog);
    if (!truth_of(registry_call(registry, members::has_function, func_name))) return nb::none();
    nb::object signature = registry_call(registry, members::get_signature, func_name);
    nb::object param_names = registry_call(registry, members::get_param_names, func_name);
    nb::object block_structure = registry_call(registry, members::get_instructions, func_name);
    nb::object temp_types = stored_temp_types(registry, func_name);
    // A missing signature or missing parameter names ends in None just as an unknown function
    // does, so callers cannot tell the cases apart.
    if (signature.is_none() || param_names.is_none()) return nb::none();

    nb::list inputs = list_entry(signature, keys::inputs);
    nb::list defaults = list_entry(signature, keys::validated_defaults);
    nb::list parameters;
    std::int64_t num_params = 0;
    for (nb::handle name : param_names) {
        // Counted before the type is looked up, so a skipped parameter still uses up its position.
        // With three names and no type for the second, the entries have registers 0 and 2 and
        // `num_params` is 3.
        size_t idx = static_cast<size_t>(num_params++);
        // The temporary's type where the function was compiled, else the
        // declared one; a parameter with neither gets no entry.
        nb::object derived;
        // An entry that is present but empty counts as no type and falls through to the declared
        // input at the same position.
        if (auto entry = temp_type_entry(temp_types, nb::int_(idx)); entry && truth_of(*entry)) {
            derived = *entry;
        } else if (idx < nb::len(inputs) && truth_of(inputs[idx])) {
            derived = inputs[idx];
        } else {
            continue;
        }
        DefaultValue default_value = default_at(defaults, idx);
        nb::dict parameter;
        set(parameter, keys::name, name);
        set_int(parameter, keys::temp_register, static_cast<std::int64_t>(idx));
        set(parameter, keys::type, shallow_copy(derived));
        set_bool(parameter, keys::has_default, default_value.has_default);
        set(parameter, keys::default_,
            default_value.has_default ? default_value.value : nb::none());
        parameters.append(parameter);
    }

    // An empty structure is treated like None, so the record holds None for it and the report
    // prints "(none)".
    bool has_blocks = !is_empty_table(block_structure);
    nb::dict metadata;
    set(metadata, keys::name, func_name);
    set(metadata, keys::parameters, parameters);
    set(metadata, keys::returns, list_entry(signature, keys::outputs));
    set(metadata, keys::block_structure, has_blocks ? shallow_copy(block_structure) : nb::none());
    set_int(metadata, keys::num_params, num_params);
    set_int(metadata, keys::num_temps,
            highest_temp(has_blocks ? blocks_of(block_structure) : nb::list(), num_params));
    return metadata;
}

std::string format_function_metadata(nb::handle prog, nb::handle func_name) {
    nb::object metadata = get_function_metadata(prog, func_name);
    if (metadata.is_none())
        return std::format("Function '{}' not found in registry", text_of(func_name));

    std::vector<std::string> lines{"Function: " + text_of(required(metadata, keys::name)), "",
                                   "Parameters (in temp registers):"};
    nb::list parameters = list_entry(metadata, keys::parameters);
    for (nb::handle parameter : parameters) lines.push_back(parameter_line(parameter));
    if (nb::len(parameters) == 0) lines.emplace_back("  (none)");

    lines.insert(lines.end(), {"", "Returns:"});
    nb::list returns = list_entry(metadata, keys::returns);
    // Return types print without storage labels, as in "  Int, Float"; a function without outputs
    // shows "  None".
    lines.push_back(nb::len(returns) == 0 ? "  None" : "  " + join(returns, ", ", [](nb::handle t) {
                                                           return format_type(t);
                                                       }));

    lines.insert(lines.end(), {"", "Instructions:"});
    nb::object block_structure = required(metadata, keys::block_structure);
    if (block_structure.is_none()) {
        lines.emplace_back("  (none)");
        // Leaves before any block is walked, so this form of the report ends at "(none)" with no
        // blank line after it.
        return join_lines(lines);
    }
    // The report lists with the registry's temporary types, fetched anew.
    nb::object temp_types = stored_temp_types(function_registry_of(prog), func_name);
    auto heading = [](nb::handle block) {
        // A block that lacks the liveness attribute is shown as dead.
        bool live = truth_of(nb::getattr(block, members::is_live, nb::bool_(false)));
        return block_heading(block) + (live ? " (live)" : " (dead)");
    };
    auto instruction_line = [&](nb::handle instr, std::int64_t flat_index) {
        return format_instruction(instr, flat_index, temp_types, nb::none(), prog);
    };
    auto successors = [&](nb::handle block) {
        // A missing or None successor list prints no arrow line, while an empty list prints "->
        // []". The blank line follows in either case.
        nb::object next_blocks = nb::getattr(block, members::next_blocks, nb::none());
        if (!next_blocks.is_none())
            lines.push_back("-> [" + join(next_blocks, ", ", text_of) + "]");
        lines.emplace_back();
    };
    append_blocks(lines, blocks_of(block_structure), heading, instruction_line, successors);
    return join_lines(lines);
}

}  // namespace tarnivex::interpreter
