// The closing validation passes of a compiled function. They read the
// compile-time bookkeeping of the context (types, producers, consumers and
// flags of the temporaries) and change nothing. Each collects every finding of
// its rule and raises one ValueError with a heading and one part per finding.
#include "interpreter/control_flow_context.hpp"

#include <format>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The heading, the function suffix, ":\n", then one "  - " line per finding.
std::string findings_text(std::string_view heading, std::string_view suffix,
                          const std::vector<std::string>& findings) {
    std::string text = std::format("{}{}:\n", heading, suffix);
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i > 0) text += '\n';
        text += "  - ";
        text += findings[i];
    }
    return text;
}

[[noreturn]] void raise_findings(std::string_view heading, std::string_view suffix,
                                 const std::vector<std::string>& findings) {
    raise_value_error(findings_text(heading, suffix, findings));
}

// A scalar Bool type, reading a record without `eo_runtime_type` as no type.
bool reads_as_scalar_bool(nb::handle type_info) {
    return optional_str(type_info, keys::eo_runtime_type, "") == type_names::Bool &&
           optional_int(type_info, keys::list_level, 0) == 0;
}

}  // namespace

std::string ControlFlowContext::heading_suffix() const {
    return func_name.empty() ? std::string() : std::format(" in function '{}'", func_name);
}

void ControlFlowContext::validate_temp_producers() const {
    std::vector<std::string> findings;
    for (auto [index, type_info] : temp_types) {
        std::string storage = optional_str(type_info, keys::storage_class, type_names::Ssa);
        std::size_t count = compile_info(index).producer_count();
        // The index's text is made only for a finding: str() of a host int
        // is not cheap, and nearly every temporary passes.
        if (storage == type_names::Ssa) {
            if (count != 1) {
                findings.push_back(std::format("SSA temp {} has {} producer(s), expected exactly 1",
                                               text_of(index), count));
            }
        } else if (storage == type_names::Local) {
            if (count == 0) {
                findings.push_back(std::format("Local temp {} has {} producer(s), expected >= 1",
                                               text_of(index), count));
            }
        } else if (storage == type_names::Parameter) {
            if (count != 0) {
                findings.push_back(std::format(
                    "Parameter temp {} should not have producers, has {}", text_of(index), count));
            }
        }
    }
    if (!findings.empty()) {
        raise_findings("Temp producer validation failed", heading_suffix(), findings);
    }
}

void ControlFlowContext::validate_no_placeholder_list_types() const {
    std::vector<std::string> findings;
    nb::object first_offender;
    for (auto [index, type_info] : temp_types) {
        if (!is_placeholder_list_type(type_info)) continue;
        if (!first_offender.is_valid()) first_offender = nb::borrow(index);
        findings.push_back(std::format("Temp {} has underspecified list type {}", text_of(index),
                                       format_type_info(type_info)));
    }
    if (findings.empty()) return;
    std::string text =
        findings_text("Placeholder list type validation failed", heading_suffix(), findings);
    // Point at the list literal of the first offender when its origin is known.
    nb::object origin_node = nb::none();
    if (const TempCompileInfo* info = find_compile_info(first_offender)) {
        origin_node = info->origin_node;
    }
    if (origin_node.is_none()) raise_value_error(text);
    refuse_at(origin_node, text);
}

void ControlFlowContext::validate_fresh_list_literals() const {
    std::vector<std::string> findings;
    for_each_compile_info([&](std::int64_t index, const TempCompileInfo& info) {
        if (info.fresh_list_literal && !is_temp_retyping_allowed(index)) {
            findings.push_back(
                std::format("Temp {} marked fresh list literal is not safe to retype", index));
        }
    });
    if (!findings.empty()) {
        raise_findings("Fresh list literal validation failed", heading_suffix(), findings);
    }
}

void ControlFlowContext::validate_single_use_instructions() const {
    struct Violation {
        std::int64_t temp;
        std::string op;
        std::size_t total;
        std::string producer;
        std::vector<std::string> real_consumer_ops;
    };
    std::vector<Violation> violations;
    for_each_compile_info([&](std::int64_t index, const TempCompileInfo& info) {
        if (!info.was_back_patched || !is_temp_retyping_allowed(index)) return;
        nb::object producer = info.producers[0];
        Violation violation{index, required_str(producer, keys::op), info.consumer_count(), {}, {}};
        info.consumers.for_each([&](nb::handle consumer) {
            std::string consumer_op = required_str(consumer, keys::op);
            // Truth is the same under every retyping that back-patching makes,
            // so a test for truth is no real use of the old type.
            if (consumer_op == name_of(Op::CAST)) {
                if (auto destination = find(consumer, keys::temp)) {
                    auto type_info = find_entry(temp_types, *destination);
                    if (type_info && reads_as_scalar_bool(*type_info)) return;
                }
            }
            violation.real_consumer_ops.push_back(std::move(consumer_op));
        });
        if (violation.real_consumer_ops.size() > 1) {
            violation.producer = repr_of(producer);
            violations.push_back(std::move(violation));
        }
    });
    if (violations.empty()) return;

    std::string text = std::format(
        "Found {} SSA value(s) from single-use instructions with MULTIPLE real consumers{}:\n",
        violations.size(), heading_suffix());
    for (const Violation& violation : violations) {
        text += std::format("  - Temp {} produced by {} has {} real consumers ({} total)\n",
                            violation.temp, violation.op, violation.real_consumer_ops.size(),
                            violation.total);
        text += std::format("    Producer: {}\n", violation.producer);
        for (std::size_t i = 0; i < violation.real_consumer_ops.size(); ++i) {
            text +=
                std::format("    Real consumer {}: {}\n", i + 1, violation.real_consumer_ops[i]);
        }
    }
    raise_value_error(text);
}

}  // namespace tarnivex::interpreter
