// Made by tools/zdGenSQLLanguage.py from engine/sql/language/zdSQLParse_Grammar.txt:
// do not edit; change the grammar and run
//   python3 tools/zdGenSQLLanguage.py recognizer engine/sql/language/zdSQLParse_Recognizer.cpp
//
// The recogniser of the SQL grammar: one function per production and
// per group, option, repetition and separated list inside one, each an
// instance of the runtime's constructs (CocoaBaseW.h) over the functions
// of its parts. What each construct writes and how many frames it holds
// is the runtime's contract with the compile pass; the grammar file's
// head states it.
#include "engine/sql/language/zdSQLParse.h"

namespace {

using P = TBaseParser;

constexpr int32_t kMemo_query_expression = 0;
constexpr int32_t kMemo_table_primary = 1;
constexpr int32_t kMemo_from_item = 2;

bool sql_script(P& p);
bool sql_script_1(P& p);
bool sql_script_2(P& p);
bool sql_script_3(P& p);
bool sql_script_4(P& p);
bool sql_script_5(P& p);
bool identifier(P& p);
bool name(P& p);
bool qualified_name_tail(P& p);
bool qualified_name_tail_1(P& p);
bool column_qualified_tail(P& p);
bool column_qualified_tail_1(P& p);
bool column_name(P& p);
bool name_list(P& p);
bool name_list_item(P& p);
bool column_list_opt(P& p);
bool column_list_opt_1(P& p);
bool as_opt(P& p);
bool not_opt(P& p);
bool if_exists_opt(P& p);
bool if_exists_opt_1(P& p);
bool restrict_opt(P& p);
bool description_opt(P& p);
bool description_opt_1(P& p);
bool switch_sign(P& p);
bool script_option_l(P& p);
bool script_option_t(P& p);
bool script_option_opt(P& p);
bool script_option_opt_1(P& p);
bool script_option_opt_2(P& p);
bool script_option_v(P& p);
bool script_option_f(P& p);
bool optioned_statement(P& p);
bool optioned_statement_1(P& p);
bool optioned_statement_2(P& p);
bool statement_option_b(P& p);
bool statement_option_i(P& p);
bool statement_option_s(P& p);
bool statement(P& p);
bool compound_statement_as_statement(P& p);
bool compound_statement(P& p);
bool compound_statement_1(P& p);
bool compound_statement_2(P& p);
bool statement_list(P& p);
bool statement_list_1(P& p);
bool routine_body(P& p);
bool single_statement_body(P& p);
bool query_expression(P& p);
bool query_expression_0(P& p);
bool query_expression_1(P& p);
bool query_expression_2(P& p);
bool query_expression_3(P& p);
bool query_expression_4(P& p);
bool non_join_table_exp(P& p);
bool non_join_table_term(P& p);
bool non_join_table_term_1(P& p);
bool non_join_table_term_2(P& p);
bool non_join_table_primary(P& p);
bool non_join_table_primary_1(P& p);
bool non_join_table_primary_2(P& p);
bool set_operation_quantifier(P& p);
bool set_operation_quantifier_1(P& p);
bool parenthesized_query(P& p);
bool joined_table(P& p);
bool joined_table_1(P& p);
bool join_clause(P& p);
bool join_clause_1(P& p);
bool join_clause_2(P& p);
bool join_clause_3(P& p);
bool join_clause_4(P& p);
bool join_clause_5(P& p);
bool join_clause_6(P& p);
bool join_clause_7(P& p);
bool join_clause_8(P& p);
bool join_clause_9(P& p);
bool join_clause_10(P& p);
bool join_clause_11(P& p);
bool join_clause_12(P& p);
bool outer_opt(P& p);
bool using_column_list(P& p);
bool using_column(P& p);
bool table_primary(P& p);
bool table_primary_0(P& p);
bool table_primary_1(P& p);
bool table_reference(P& p);
bool table_reference_1(P& p);
bool table_reference_2(P& p);
bool table_function_argument_list_opt(P& p);
bool routine_invocation(P& p);
bool correlation_name(P& p);
bool correlation_name_opt(P& p);
bool select_query(P& p);
bool select_query_1(P& p);
bool select_query_2(P& p);
bool select_query_3(P& p);
bool select_query_4(P& p);
bool select_query_5(P& p);
bool select_query_6(P& p);
bool select_query_7(P& p);
bool select_query_8(P& p);
bool select_query_9(P& p);
bool select_query_10(P& p);
bool select_query_11(P& p);
bool select_query_12(P& p);
bool select_query_13(P& p);
bool select_query_14(P& p);
bool select_query_15(P& p);
bool set_quantifier(P& p);
bool set_quantifier_1(P& p);
bool top_value(P& p);
bool select_list(P& p);
bool select_item(P& p);
bool select_item_1(P& p);
bool select_item_2(P& p);
bool column_alias(P& p);
bool table_reference_list(P& p);
bool from_item(P& p);
bool from_item_0(P& p);
bool from_item_1(P& p);
bool joined_or_parenthesized(P& p);
bool group_by_list(P& p);
bool group_column(P& p);
bool order_by_list(P& p);
bool order_item(P& p);
bool order_item_1(P& p);
bool order_column(P& p);
bool ordering_options(P& p);
bool ordering_options_1(P& p);
bool ordering_options_2(P& p);
bool ordering_options_3(P& p);
bool ordering_options_4(P& p);
bool ordering_options_5(P& p);
bool ordering_options_6(P& p);
bool ordering_options_7(P& p);
bool ordering_options_8(P& p);
bool ignore_case(P& p);
bool column_collation(P& p);
bool search_condition(P& p);
bool boolean_term(P& p);
bool boolean_factor(P& p);
bool boolean_primary(P& p);
bool boolean_primary_1(P& p);
bool boolean_primary_2(P& p);
bool boolean_primary_3(P& p);
bool boolean_primary_4(P& p);
bool boolean_primary_5(P& p);
bool boolean_primary_6(P& p);
bool comparison_tail(P& p);
bool comparison_tail_1(P& p);
bool comparison_tail_2(P& p);
bool quantified_subquery(P& p);
bool quantified_subquery_1(P& p);
bool between_tail(P& p);
bool like_tail(P& p);
bool like_tail_1(P& p);
bool like_tail_2(P& p);
bool like_tail_3(P& p);
bool in_tail(P& p);
bool in_tail_1(P& p);
bool in_value_list(P& p);
bool match_tail(P& p);
bool match_tail_1(P& p);
bool match_tail_2(P& p);
bool match_tail_3(P& p);
bool is_tail(P& p);
bool is_tail_1(P& p);
bool exists_predicate(P& p);
bool unique_predicate(P& p);
bool contains_predicate(P& p);
bool full_text_condition(P& p);
bool full_text_term(P& p);
bool full_text_factor(P& p);
bool full_text_factor_1(P& p);
bool full_text_factor_2(P& p);
bool value_expression(P& p);
bool value_expression_1(P& p);
bool term(P& p);
bool term_1(P& p);
bool factor(P& p);
bool factor_1(P& p);
bool factor_2(P& p);
bool minus_opt(P& p);
bool parenthesized_expression(P& p);
bool parenthesized_expression_1(P& p);
bool value_expression_list(P& p);
bool parameter(P& p);
bool named_parameter(P& p);
bool column_reference(P& p);
bool column_reference_1(P& p);
bool column_reference_2(P& p);
bool column_reference_3(P& p);
bool column_reference_4(P& p);
bool column_reference_5(P& p);
bool function_arguments(P& p);
bool argument_list_opt(P& p);
bool special_function(P& p);
bool special_function_1(P& p);
bool special_function_2(P& p);
bool special_function_3(P& p);
bool special_function_4(P& p);
bool special_function_5(P& p);
bool special_function_6(P& p);
bool special_function_7(P& p);
bool special_function_8(P& p);
bool special_function_9(P& p);
bool special_function_10(P& p);
bool special_function_11(P& p);
bool special_function_12(P& p);
bool special_function_13(P& p);
bool special_function_14(P& p);
bool special_function_15(P& p);
bool special_function_16(P& p);
bool special_function_17(P& p);
bool special_function_18(P& p);
bool case_body(P& p);
bool case_body_1(P& p);
bool case_body_2(P& p);
bool case_body_3(P& p);
bool case_body_4(P& p);
bool simple_when_list(P& p);
bool simple_when_clause(P& p);
bool searched_when_list(P& p);
bool searched_when_clause(P& p);
bool result_expression(P& p);
bool cast_body(P& p);
bool coalesce_arguments(P& p);
bool char_length_units_opt(P& p);
bool char_length_units_opt_1(P& p);
bool char_length_units_opt_2(P& p);
bool datetime_field(P& p);
bool aggregate_function(P& p);
bool aggregate_function_1(P& p);
bool aggregate_function_2(P& p);
bool aggregate_function_3(P& p);
bool aggregate_function_4(P& p);
bool aggregate_function_5(P& p);
bool character_string_literal(P& p);
bool character_string_literal_1(P& p);
bool character_string_literal_2(P& p);
bool string_literal_sequence(P& p);
bool unicode_string_literal(P& p);
bool unicode_string_literal_1(P& p);
bool unicode_string_literal_2(P& p);
bool binary_string_literal(P& p);
bool binary_string_literal_1(P& p);
bool unsigned_integer_literal(P& p);
bool signed_integer_literal(P& p);
bool float_literal(P& p);
bool truth_value(P& p);
bool date_literal(P& p);
bool time_literal(P& p);
bool timestamp_literal(P& p);
bool guid_literal(P& p);
bool interval_literal(P& p);
bool interval_literal_1(P& p);
bool interval_literal_2(P& p);
bool interval_literal_3(P& p);
bool interval_literal_4(P& p);
bool interval_literal_5(P& p);
bool default_value(P& p);
bool default_value_1(P& p);
bool create_statement(P& p);
bool create_statement_1(P& p);
bool create_table(P& p);
bool create_table_1(P& p);
bool create_table_2(P& p);
bool create_table_3(P& p);
bool create_table_4(P& p);
bool create_table_5(P& p);
bool create_table_6(P& p);
bool create_table_7(P& p);
bool create_table_8(P& p);
bool create_table_9(P& p);
bool create_table_10(P& p);
bool create_table_11(P& p);
bool create_table_12(P& p);
bool create_table_13(P& p);
bool create_table_14(P& p);
bool create_table_15(P& p);
bool create_table_16(P& p);
bool create_table_17(P& p);
bool create_table_18(P& p);
bool create_table_19(P& p);
bool create_table_20(P& p);
bool create_table_21(P& p);
bool create_table_22(P& p);
bool create_table_23(P& p);
bool create_table_24(P& p);
bool create_table_25(P& p);
bool create_table_26(P& p);
bool create_table_27(P& p);
bool create_table_28(P& p);
bool create_table_29(P& p);
bool create_table_30(P& p);
bool create_table_31(P& p);
bool create_table_32(P& p);
bool create_table_33(P& p);
bool create_table_34(P& p);
bool size_opt(P& p);
bool engine_opt(P& p);
bool column_definition(P& p);
bool column_definition_1(P& p);
bool column_definition_2(P& p);
bool column_definition_3(P& p);
bool column_definition_4(P& p);
bool column_definition_5(P& p);
bool column_definition_6(P& p);
bool column_definition_7(P& p);
bool column_definition_8(P& p);
bool column_definition_9(P& p);
bool column_definition_10(P& p);
bool column_definition_11(P& p);
bool column_definition_12(P& p);
bool column_definition_13(P& p);
bool constraint_name_opt(P& p);
bool constraint_name_opt_1(P& p);
bool table_constraint(P& p);
bool table_constraint_1(P& p);
bool table_constraint_2(P& p);
bool table_constraint_3(P& p);
bool primary_key_constraint(P& p);
bool unique_constraint(P& p);
bool foreign_key_constraint(P& p);
bool foreign_key_constraint_1(P& p);
bool check_constraint(P& p);
bool constraint_column_list(P& p);
bool referenced_column_list(P& p);
bool column_name_list(P& p);
bool column_name_list_1(P& p);
bool referential_triggered_actions(P& p);
bool referential_triggered_actions_1(P& p);
bool referential_triggered_actions_2(P& p);
bool referential_triggered_actions_3(P& p);
bool referential_triggered_actions_4(P& p);
bool referential_action(P& p);
bool referential_action_1(P& p);
bool referential_action_2(P& p);
bool data_type(P& p);
bool data_type_1(P& p);
bool data_type_2(P& p);
bool data_type_3(P& p);
bool data_type_4(P& p);
bool data_type_5(P& p);
bool data_type_6(P& p);
bool data_type_7(P& p);
bool data_type_8(P& p);
bool data_type_9(P& p);
bool data_type_10(P& p);
bool data_type_11(P& p);
bool data_type_12(P& p);
bool data_type_13(P& p);
bool data_type_14(P& p);
bool data_type_15(P& p);
bool character_type(P& p);
bool character_type_1(P& p);
bool character_string_type(P& p);
bool character_string_type_1(P& p);
bool character_string_type_2(P& p);
bool character_string_type_3(P& p);
bool character_string_type_4(P& p);
bool character_string_type_5(P& p);
bool character_string_type_6(P& p);
bool character_string_type_7(P& p);
bool character_string_type_8(P& p);
bool character_string_type_9(P& p);
bool character_string_type_10(P& p);
bool character_string_type_11(P& p);
bool character_string_type_12(P& p);
bool national_character_string_type(P& p);
bool national_character_string_type_1(P& p);
bool national_character_string_type_2(P& p);
bool national_character_string_type_3(P& p);
bool national_character_string_type_4(P& p);
bool national_character_string_type_5(P& p);
bool national_character_string_type_6(P& p);
bool national_character_string_type_7(P& p);
bool national_character_string_type_8(P& p);
bool national_character_string_type_9(P& p);
bool varying_opt(P& p);
bool length_spec(P& p);
bool length_opt(P& p);
bool string_length_opt(P& p);
bool float_precision_opt(P& p);
bool bytearray_length(P& p);
bool large_object_length_opt(P& p);
bool large_object_length_opt_1(P& p);
bool precision_scale_opt(P& p);
bool precision_scale_opt_1(P& p);
bool precision_scale_opt_2(P& p);
bool precision_scale_opt_3(P& p);
bool numeric_precision_opt(P& p);
bool character_set_clause(P& p);
bool character_set_clause_1(P& p);
bool character_set_clause_2(P& p);
bool locale_clause(P& p);
bool collation_opt(P& p);
bool collation_opt_1(P& p);
bool collation_opt_2(P& p);
bool collation_opt_3(P& p);
bool collation_options(P& p);
bool collation_options_1(P& p);
bool collation_options_2(P& p);
bool collation_options_3(P& p);
bool collation_options_4(P& p);
bool collation_options_5(P& p);
bool collation_options_6(P& p);
bool create_index(P& p);
bool create_index_1(P& p);
bool create_index_2(P& p);
bool create_index_3(P& p);
bool index_column(P& p);
bool create_view(P& p);
bool create_alias(P& p);
bool alias_path(P& p);
bool alias_path_1(P& p);
bool alias_path_2(P& p);
bool alter_alias(P& p);
bool alter_alias_1(P& p);
bool alter_alias_2(P& p);
bool alter_alias_3(P& p);
bool use_statement(P& p);
bool use_statement_1(P& p);
bool create_assembly(P& p);
bool create_assembly_1(P& p);
bool create_assembly_2(P& p);
bool create_assembly_3(P& p);
bool create_assembly_4(P& p);
bool alter_statement(P& p);
bool alter_statement_1(P& p);
bool alter_table(P& p);
bool alter_table_1(P& p);
bool alter_table_2(P& p);
bool alter_table_3(P& p);
bool alter_table_4(P& p);
bool alter_table_5(P& p);
bool alter_table_6(P& p);
bool alter_table_7(P& p);
bool alter_table_8(P& p);
bool alter_table_9(P& p);
bool alter_table_10(P& p);
bool alter_table_11(P& p);
bool alter_table_12(P& p);
bool alter_table_13(P& p);
bool alter_table_14(P& p);
bool alter_table_15(P& p);
bool alter_table_16(P& p);
bool alter_table_17(P& p);
bool alter_table_18(P& p);
bool column_keyword_opt(P& p);
bool set_description_clause(P& p);
bool rename_clause(P& p);
bool rename_clause_1(P& p);
bool ignore_or_restrict(P& p);
bool with_bestfit_opt(P& p);
bool with_bestfit_opt_1(P& p);
bool alter_system_password(P& p);
bool alter_system_password_1(P& p);
bool alter_system_password_2(P& p);
bool drop_statement(P& p);
bool drop_statement_1(P& p);
bool drop_statement_2(P& p);
bool drop_statement_3(P& p);
bool drop_statement_4(P& p);
bool drop_statement_5(P& p);
bool drop_statement_6(P& p);
bool drop_statement_7(P& p);
bool drop_routine(P& p);
bool drop_routine_1(P& p);
bool drop_routine_2(P& p);
bool drop_routine_3(P& p);
bool set_passwords_statement(P& p);
bool set_passwords_statement_1(P& p);
bool set_passwords_statement_2(P& p);
bool set_passwords_statement_3(P& p);
bool set_passwords_statement_4(P& p);
bool password_list(P& p);
bool insert_statement(P& p);
bool insert_statement_1(P& p);
bool insert_statement_2(P& p);
bool insert_statement_3(P& p);
bool insert_statement_4(P& p);
bool values_clause(P& p);
bool values_clause_1(P& p);
bool values_clause_2(P& p);
bool insert_value_list(P& p);
bool insert_value(P& p);
bool update_statement(P& p);
bool update_list(P& p);
bool update_item(P& p);
bool update_item_1(P& p);
bool delete_statement(P& p);
bool where_clause_opt(P& p);
bool where_clause_opt_1(P& p);
bool assert_table_statement(P& p);
bool assert_table_statement_1(P& p);
bool assert_table_statement_2(P& p);
bool start_transaction_statement(P& p);
bool start_transaction_statement_1(P& p);
bool start_transaction_statement_2(P& p);
bool commit_statement(P& p);
bool rollback_statement(P& p);
bool work_opt(P& p);
bool create_function(P& p);
bool create_function_1(P& p);
bool create_function_2(P& p);
bool create_function_3(P& p);
bool create_function_4(P& p);
bool create_function_5(P& p);
bool create_function_6(P& p);
bool create_function_7(P& p);
bool create_function_8(P& p);
bool function_return_query(P& p);
bool function_return_query_1(P& p);
bool create_procedure(P& p);
bool create_procedure_1(P& p);
bool create_procedure_2(P& p);
bool create_procedure_3(P& p);
bool create_procedure_4(P& p);
bool parameter_mode_opt(P& p);
bool parameter_mode_opt_1(P& p);
bool routine_characteristics(P& p);
bool routine_characteristics_1(P& p);
bool routine_characteristics_2(P& p);
bool routine_characteristics_3(P& p);
bool routine_characteristics_4(P& p);
bool routine_characteristics_5(P& p);
bool routine_characteristics_6(P& p);
bool language_clause(P& p);
bool language_clause_1(P& p);
bool deterministic_clause(P& p);
bool null_call_clause(P& p);
bool null_call_clause_1(P& p);
bool null_call_clause_2(P& p);
bool external_name_opt(P& p);
bool external_name_opt_1(P& p);
bool external_name_opt_2(P& p);
bool external_name_opt_3(P& p);
bool external_name_opt_4(P& p);
bool external_name_opt_5(P& p);
bool create_trigger(P& p);
bool create_trigger_1(P& p);
bool create_trigger_2(P& p);
bool create_trigger_3(P& p);
bool create_trigger_4(P& p);
bool create_trigger_5(P& p);
bool create_trigger_6(P& p);
bool create_trigger_7(P& p);
bool create_trigger_8(P& p);
bool create_trigger_9(P& p);
bool create_trigger_10(P& p);
bool create_trigger_11(P& p);
bool create_trigger_12(P& p);
bool create_trigger_13(P& p);
bool create_trigger_14(P& p);
bool create_trigger_15(P& p);
bool create_trigger_16(P& p);
bool row_opt(P& p);
bool declare_statement(P& p);
bool declare_statement_1(P& p);
bool declare_statement_2(P& p);
bool declare_statement_3(P& p);
bool declare_statement_4(P& p);
bool declare_statement_5(P& p);
bool variable_name_list(P& p);
bool set_statement(P& p);
bool set_statement_1(P& p);
bool if_statement(P& p);
bool if_statement_1(P& p);
bool if_statement_2(P& p);
bool if_statement_3(P& p);
bool if_statement_4(P& p);
bool while_statement(P& p);
bool repeat_statement(P& p);
bool leave_statement(P& p);
bool iterate_statement(P& p);
bool return_statement(P& p);
bool return_statement_1(P& p);
bool return_statement_2(P& p);
bool returned_table(P& p);
bool returned_table_1(P& p);
bool procedure_call_statement(P& p);
bool logmessage_statement(P& p);
bool execute_immediate_statement(P& p);
bool open_statement(P& p);
bool close_statement(P& p);
bool fetch_statement(P& p);
bool fetch_statement_1(P& p);
bool fetch_statement_2(P& p);
bool fetch_statement_3(P& p);
bool fetch_statement_4(P& p);
bool try_statement(P& p);
bool try_statement_1(P& p);
bool try_statement_2(P& p);
bool try_statement_3(P& p);
bool signal_statement(P& p);
bool enable_disable_statement(P& p);
bool enable_disable_statement_1(P& p);
bool enable_disable_statement_2(P& p);
bool enable_disable_statement_3(P& p);

// sql_script ::= { script_option_l | script_option_t | script_option_opt | script_option_v | script_option_f } [ optioned_statement ] { ";" [ optioned_statement ] } [ ";" ] <eof>
bool sql_script(P& p) {
  return zdParseSeq<sql_script_1, sql_script_3, sql_script_5, zdParseToken<zdtkEof>>(p);
}

// { script_option_l | script_option_t | script_option_opt | script_option_v | script_option_f }
bool sql_script_1(P& p) {
  return zdParseRep<sql_script_2>(p);
}

// script_option_l | script_option_t | script_option_opt | script_option_v | script_option_f
bool sql_script_2(P& p) {
  return zdParseAlt<script_option_l, script_option_t, script_option_opt, script_option_v, script_option_f>(p);
}

// [ optioned_statement ] { ";" [ optioned_statement ] }
bool sql_script_3(P& p) {
  return zdParseList<sql_script_4, zdParseToken<zdtkSemicolon>>(p);
}

// [ optioned_statement ]
bool sql_script_4(P& p) {
  return zdParseOpt<optioned_statement>(p);
}

// [ ";" ]
bool sql_script_5(P& p) {
  return zdParseOpt<zdParseToken<zdtkSemicolon>>(p);
}

// identifier ::= <identifier> | <non_reserved_word>
bool identifier(P& p) {
  return p.ExpectRange(kzdSQLFirstNonReservedWord, kzdSQLLastNonReservedWord) || p.Expect(zdtkIdentifier);
}

// name ::= identifier | <quoted_name> | <quoted_temp_name>
bool name(P& p) {
  return zdParseAlt<identifier, zdParseToken<zdtkQuotedName>, zdParseToken<zdtkQuotedTempName>>(p);
}

// qualified_name_tail ::= [ "." name ]
bool qualified_name_tail(P& p) {
  return zdParseOpt<qualified_name_tail_1>(p);
}

// "." name
bool qualified_name_tail_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkDot>, name>(p);
}

// column_qualified_tail ::= [ "." name ]
bool column_qualified_tail(P& p) {
  return zdParseOpt<column_qualified_tail_1>(p);
}

// "." name
bool column_qualified_tail_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkDot>, name>(p);
}

// column_name ::= name
bool column_name(P& p) {
  return name(p);
}

// name_list ::= name_list_item { "," name_list_item }
bool name_list(P& p) {
  return zdParseList<name_list_item, zdParseToken<zdtkComma>>(p);
}

// name_list_item ::= name
bool name_list_item(P& p) {
  return name(p);
}

// column_list_opt ::= [ "(" name_list ")" ]
bool column_list_opt(P& p) {
  return zdParseOpt<column_list_opt_1>(p);
}

// "(" name_list ")"
bool column_list_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, name_list, zdParseToken<zdtkRightParen>>(p);
}

// as_opt ::= [ AS ]
bool as_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkAS>>(p);
}

// not_opt ::= [ NOT ]
bool not_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkNOT>>(p);
}

// if_exists_opt ::= [ IF EXISTS ]
bool if_exists_opt(P& p) {
  return zdParseOpt<if_exists_opt_1>(p);
}

// IF EXISTS
bool if_exists_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkIF>, zdParseToken<zdtkEXISTS>>(p);
}

// restrict_opt ::= [ RESTRICT ]
bool restrict_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkRESTRICT>>(p);
}

// description_opt ::= [ DESCRIPTION <character_string_literal> ]
bool description_opt(P& p) {
  return zdParseOpt<description_opt_1>(p);
}

// DESCRIPTION <character_string_literal>
bool description_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkDESCRIPTION>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// switch_sign ::= "+" | "-"
bool switch_sign(P& p) {
  return zdParseAlt<zdParseToken<zdtkPlus>, zdParseToken<zdtkMinus>>(p);
}

// script_option_l ::= #L switch_sign
bool script_option_l(P& p) {
  return zdParseSeq<zdParseToken<zdtkHashL>, switch_sign>(p);
}

// script_option_t ::= #T <unsigned_integer_literal>
bool script_option_t(P& p) {
  return zdParseSeq<zdParseToken<zdtkHashT>, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// script_option_opt ::= #OPT "::" identifier "::" identifier [ "=" <character_string_literal> ]
bool script_option_opt(P& p) {
  return zdParseSeq<zdParseToken<zdtkHashOPT>, zdParseToken<zdtkColonColon>, identifier, zdParseToken<zdtkColonColon>, identifier, script_option_opt_1>(p);
}

// [ "=" <character_string_literal> ]
bool script_option_opt_1(P& p) {
  return zdParseOpt<script_option_opt_2>(p);
}

// "=" <character_string_literal>
bool script_option_opt_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkEqual>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// script_option_v ::= #V switch_sign
bool script_option_v(P& p) {
  return zdParseSeq<zdParseToken<zdtkHashV>, switch_sign>(p);
}

// script_option_f ::= #F name switch_sign
bool script_option_f(P& p) {
  return zdParseSeq<zdParseToken<zdtkHashF>, name, switch_sign>(p);
}

// optioned_statement ::= { statement_option_b | statement_option_i | statement_option_s } statement
bool optioned_statement(P& p) {
  return zdParseSeq<optioned_statement_1, statement>(p);
}

// { statement_option_b | statement_option_i | statement_option_s }
bool optioned_statement_1(P& p) {
  return zdParseRep<optioned_statement_2>(p);
}

// statement_option_b | statement_option_i | statement_option_s
bool optioned_statement_2(P& p) {
  return zdParseAlt<statement_option_b, statement_option_i, statement_option_s>(p);
}

// statement_option_b ::= #B switch_sign
bool statement_option_b(P& p) {
  return zdParseSeq<zdParseToken<zdtkHashB>, switch_sign>(p);
}

// statement_option_i ::= #I switch_sign
bool statement_option_i(P& p) {
  return zdParseSeq<zdParseToken<zdtkHashI>, switch_sign>(p);
}

// statement_option_s ::= #S switch_sign
bool statement_option_s(P& p) {
  return zdParseSeq<zdParseToken<zdtkHashS>, switch_sign>(p);
}

// statement ::= insert_statement | update_statement | delete_statement | logmessage_statement | create_statement | drop_statement | alter_statement | assert_table_statement | query_expression | return_statement | declare_statement | set_statement | leave_statement | iterate_statement | if_statement | while_statement | repeat_statement | procedure_call_statement | routine_invocation | start_transaction_statement | commit_statement | rollback_statement | try_statement | signal_statement | set_passwords_statement | use_statement | compound_statement_as_statement | execute_immediate_statement | open_statement | fetch_statement | close_statement | enable_disable_statement
bool statement(P& p) {
  return zdParseAlt<insert_statement, update_statement, delete_statement, logmessage_statement, create_statement, drop_statement, alter_statement, assert_table_statement, query_expression, return_statement, declare_statement, set_statement, leave_statement, iterate_statement, if_statement, while_statement, repeat_statement, procedure_call_statement, routine_invocation, start_transaction_statement, commit_statement, rollback_statement, try_statement, signal_statement, set_passwords_statement, use_statement, compound_statement_as_statement, execute_immediate_statement, open_statement, fetch_statement, close_statement, enable_disable_statement>(p);
}

// compound_statement_as_statement ::= compound_statement
bool compound_statement_as_statement(P& p) {
  return compound_statement(p);
}

// compound_statement ::= BEGIN [ not_opt ATOMIC ] statement_list END
bool compound_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkBEGIN>, compound_statement_1, statement_list, zdParseToken<zdtkEND>>(p);
}

// [ not_opt ATOMIC ]
bool compound_statement_1(P& p) {
  return zdParseOpt<compound_statement_2>(p);
}

// not_opt ATOMIC
bool compound_statement_2(P& p) {
  return zdParseSeq<not_opt, zdParseToken<zdtkATOMIC>>(p);
}

// statement_list ::= statement { ";" statement } ";"
bool statement_list(P& p) {
  return zdParseSeq<statement_list_1, zdParseToken<zdtkSemicolon>>(p);
}

// statement { ";" statement }
bool statement_list_1(P& p) {
  return zdParseList<statement, zdParseToken<zdtkSemicolon>>(p);
}

// routine_body ::= compound_statement | single_statement_body
bool routine_body(P& p) {
  return zdParseAlt<compound_statement, single_statement_body>(p);
}

// single_statement_body ::= statement
bool single_statement_body(P& p) {
  return statement(p);
}

// query_expression ::= ( joined_table | non_join_table_exp | parenthesized_query ) { ( UNION | EXCEPT ) set_operation_quantifier non_join_table_term }
bool query_expression(P& p) {
  return p.Memoized(kMemo_query_expression, query_expression_0);
}

// ( joined_table | non_join_table_exp | parenthesized_query ) { ( UNION | EXCEPT ) set_operation_quantifier non_join_table_term }
bool query_expression_0(P& p) {
  return zdParseSeq<query_expression_1, query_expression_2>(p);
}

// joined_table | non_join_table_exp | parenthesized_query
bool query_expression_1(P& p) {
  return zdParseAlt<joined_table, non_join_table_exp, parenthesized_query>(p);
}

// { ( UNION | EXCEPT ) set_operation_quantifier non_join_table_term }
bool query_expression_2(P& p) {
  return zdParseRep<query_expression_3>(p);
}

// ( UNION | EXCEPT ) set_operation_quantifier non_join_table_term
bool query_expression_3(P& p) {
  return zdParseSeq<query_expression_4, set_operation_quantifier, non_join_table_term>(p);
}

// UNION | EXCEPT
bool query_expression_4(P& p) {
  return zdParseAlt<zdParseToken<zdtkUNION>, zdParseToken<zdtkEXCEPT>>(p);
}

// non_join_table_exp ::= non_join_table_term
bool non_join_table_exp(P& p) {
  return non_join_table_term(p);
}

// non_join_table_term ::= non_join_table_primary { INTERSECT set_operation_quantifier non_join_table_primary }
bool non_join_table_term(P& p) {
  return zdParseSeq<non_join_table_primary, non_join_table_term_1>(p);
}

// { INTERSECT set_operation_quantifier non_join_table_primary }
bool non_join_table_term_1(P& p) {
  return zdParseRep<non_join_table_term_2>(p);
}

// INTERSECT set_operation_quantifier non_join_table_primary
bool non_join_table_term_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkINTERSECT>, set_operation_quantifier, non_join_table_primary>(p);
}

// non_join_table_primary ::= select_query | "(" non_join_table_exp ")" | TABLE "(" routine_invocation ")"
bool non_join_table_primary(P& p) {
  return zdParseAlt<select_query, non_join_table_primary_1, non_join_table_primary_2>(p);
}

// "(" non_join_table_exp ")"
bool non_join_table_primary_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, non_join_table_exp, zdParseToken<zdtkRightParen>>(p);
}

// TABLE "(" routine_invocation ")"
bool non_join_table_primary_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkTABLE>, zdParseToken<zdtkLeftParen>, routine_invocation, zdParseToken<zdtkRightParen>>(p);
}

// set_operation_quantifier ::= [ ALL | DISTINCT ]
bool set_operation_quantifier(P& p) {
  return zdParseOpt<set_operation_quantifier_1>(p);
}

// ALL | DISTINCT
bool set_operation_quantifier_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkALL>, zdParseToken<zdtkDISTINCT>>(p);
}

// parenthesized_query ::= "(" query_expression ")" correlation_name_opt
bool parenthesized_query(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, query_expression, zdParseToken<zdtkRightParen>, correlation_name_opt>(p);
}

// joined_table ::= table_primary join_clause { join_clause } correlation_name_opt
bool joined_table(P& p) {
  return zdParseSeq<table_primary, join_clause, joined_table_1, correlation_name_opt>(p);
}

// { join_clause }
bool joined_table_1(P& p) {
  return zdParseRep<join_clause, 0, 4095>(p, u"A joined table takes at most 4096 join clauses");
}

// join_clause ::= CROSS JOIN table_primary | [ NATURAL ] [ INNER | LEFT outer_opt | RIGHT outer_opt | FULL outer_opt ] JOIN table_primary [ ON search_condition | USING "(" using_column_list ")" ]
bool join_clause(P& p) {
  return zdParseAlt<join_clause_1, join_clause_2>(p);
}

// CROSS JOIN table_primary
bool join_clause_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkCROSS>, zdParseToken<zdtkJOIN>, table_primary>(p);
}

// [ NATURAL ] [ INNER | LEFT outer_opt | RIGHT outer_opt | FULL outer_opt ] JOIN table_primary [ ON search_condition | USING "(" using_column_list ")" ]
bool join_clause_2(P& p) {
  return zdParseSeq<join_clause_3, join_clause_4, zdParseToken<zdtkJOIN>, table_primary, join_clause_9>(p);
}

// [ NATURAL ]
bool join_clause_3(P& p) {
  return zdParseOpt<zdParseToken<zdtkNATURAL>>(p);
}

// [ INNER | LEFT outer_opt | RIGHT outer_opt | FULL outer_opt ]
bool join_clause_4(P& p) {
  return zdParseOpt<join_clause_5>(p);
}

// INNER | LEFT outer_opt | RIGHT outer_opt | FULL outer_opt
bool join_clause_5(P& p) {
  return zdParseAlt<zdParseToken<zdtkINNER>, join_clause_6, join_clause_7, join_clause_8>(p);
}

// LEFT outer_opt
bool join_clause_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkLEFT>, outer_opt>(p);
}

// RIGHT outer_opt
bool join_clause_7(P& p) {
  return zdParseSeq<zdParseToken<zdtkRIGHT>, outer_opt>(p);
}

// FULL outer_opt
bool join_clause_8(P& p) {
  return zdParseSeq<zdParseToken<zdtkFULL>, outer_opt>(p);
}

// [ ON search_condition | USING "(" using_column_list ")" ]
bool join_clause_9(P& p) {
  return zdParseOpt<join_clause_10>(p);
}

// ON search_condition | USING "(" using_column_list ")"
bool join_clause_10(P& p) {
  return zdParseAlt<join_clause_11, join_clause_12>(p);
}

// ON search_condition
bool join_clause_11(P& p) {
  return zdParseSeq<zdParseToken<zdtkON>, search_condition>(p);
}

// USING "(" using_column_list ")"
bool join_clause_12(P& p) {
  return zdParseSeq<zdParseToken<zdtkUSING>, zdParseToken<zdtkLeftParen>, using_column_list, zdParseToken<zdtkRightParen>>(p);
}

// outer_opt ::= [ OUTER ]
bool outer_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkOUTER>>(p);
}

// using_column_list ::= using_column { "," using_column }
bool using_column_list(P& p) {
  return zdParseList<using_column, zdParseToken<zdtkComma>>(p);
}

// using_column ::= name
bool using_column(P& p) {
  return name(p);
}

// table_primary ::= table_reference | "(" query_expression ")" correlation_name_opt
bool table_primary(P& p) {
  return p.Memoized(kMemo_table_primary, table_primary_0);
}

// table_reference | "(" query_expression ")" correlation_name_opt
bool table_primary_0(P& p) {
  return zdParseAlt<table_reference, table_primary_1>(p);
}

// "(" query_expression ")" correlation_name_opt
bool table_primary_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, query_expression, zdParseToken<zdtkRightParen>, correlation_name_opt>(p);
}

// table_reference ::= name qualified_name_tail correlation_name_opt | TABLE "(" name qualified_name_tail "(" table_function_argument_list_opt ")" ")" correlation_name
bool table_reference(P& p) {
  return zdParseAlt<table_reference_1, table_reference_2>(p);
}

// name qualified_name_tail correlation_name_opt
bool table_reference_1(P& p) {
  return zdParseSeq<name, qualified_name_tail, correlation_name_opt>(p);
}

// TABLE "(" name qualified_name_tail "(" table_function_argument_list_opt ")" ")" correlation_name
bool table_reference_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkTABLE>, zdParseToken<zdtkLeftParen>, name, qualified_name_tail, zdParseToken<zdtkLeftParen>, table_function_argument_list_opt, zdParseToken<zdtkRightParen>, zdParseToken<zdtkRightParen>, correlation_name>(p);
}

// table_function_argument_list_opt ::= [ value_expression { "," value_expression } ]
bool table_function_argument_list_opt(P& p) {
  return zdParseList<value_expression, zdParseToken<zdtkComma>, true>(p);
}

// routine_invocation ::= name qualified_name_tail "(" table_function_argument_list_opt ")"
bool routine_invocation(P& p) {
  return zdParseSeq<name, qualified_name_tail, zdParseToken<zdtkLeftParen>, table_function_argument_list_opt, zdParseToken<zdtkRightParen>>(p);
}

// correlation_name ::= as_opt name
bool correlation_name(P& p) {
  return zdParseSeq<as_opt, name>(p);
}

// correlation_name_opt ::= [ correlation_name ]
bool correlation_name_opt(P& p) {
  return zdParseOpt<correlation_name>(p);
}

// select_query ::= SELECT set_quantifier [ TOP top_value [ PERCENT ] [ "," top_value ] ] select_list [ INTO name qualified_name_tail ] FROM table_reference_list [ WHERE search_condition ] [ GROUP BY group_by_list ] [ HAVING search_condition ] [ ORDER BY order_by_list ]
bool select_query(P& p) {
  return zdParseSeq<zdParseToken<zdtkSELECT>, set_quantifier, select_query_1, select_list, select_query_6, zdParseToken<zdtkFROM>, table_reference_list, select_query_8, select_query_10, select_query_12, select_query_14>(p);
}

// [ TOP top_value [ PERCENT ] [ "," top_value ] ]
bool select_query_1(P& p) {
  return zdParseOpt<select_query_2>(p);
}

// TOP top_value [ PERCENT ] [ "," top_value ]
bool select_query_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkTOP>, top_value, select_query_3, select_query_4>(p);
}

// [ PERCENT ]
bool select_query_3(P& p) {
  return zdParseOpt<zdParseToken<zdtkPERCENT>>(p);
}

// [ "," top_value ]
bool select_query_4(P& p) {
  return zdParseOpt<select_query_5>(p);
}

// "," top_value
bool select_query_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkComma>, top_value>(p);
}

// [ INTO name qualified_name_tail ]
bool select_query_6(P& p) {
  return zdParseOpt<select_query_7>(p);
}

// INTO name qualified_name_tail
bool select_query_7(P& p) {
  return zdParseSeq<zdParseToken<zdtkINTO>, name, qualified_name_tail>(p);
}

// [ WHERE search_condition ]
bool select_query_8(P& p) {
  return zdParseOpt<select_query_9>(p);
}

// WHERE search_condition
bool select_query_9(P& p) {
  return zdParseSeq<zdParseToken<zdtkWHERE>, search_condition>(p);
}

// [ GROUP BY group_by_list ]
bool select_query_10(P& p) {
  return zdParseOpt<select_query_11>(p);
}

// GROUP BY group_by_list
bool select_query_11(P& p) {
  return zdParseSeq<zdParseToken<zdtkGROUP>, zdParseToken<zdtkBY>, group_by_list>(p);
}

// [ HAVING search_condition ]
bool select_query_12(P& p) {
  return zdParseOpt<select_query_13>(p);
}

// HAVING search_condition
bool select_query_13(P& p) {
  return zdParseSeq<zdParseToken<zdtkHAVING>, search_condition>(p);
}

// [ ORDER BY order_by_list ]
bool select_query_14(P& p) {
  return zdParseOpt<select_query_15>(p);
}

// ORDER BY order_by_list
bool select_query_15(P& p) {
  return zdParseSeq<zdParseToken<zdtkORDER>, zdParseToken<zdtkBY>, order_by_list>(p);
}

// set_quantifier ::= [ ALL | DISTINCT ]
bool set_quantifier(P& p) {
  return zdParseOpt<set_quantifier_1>(p);
}

// ALL | DISTINCT
bool set_quantifier_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkALL>, zdParseToken<zdtkDISTINCT>>(p);
}

// top_value ::= parameter | value_expression
bool top_value(P& p) {
  return zdParseAlt<parameter, value_expression>(p);
}

// select_list ::= select_item { "," select_item }
bool select_list(P& p) {
  return zdParseList<select_item, zdParseToken<zdtkComma>>(p);
}

// select_item ::= "*" | search_condition [ column_alias ]
bool select_item(P& p) {
  return zdParseAlt<zdParseToken<zdtkStar>, select_item_1>(p);
}

// search_condition [ column_alias ]
bool select_item_1(P& p) {
  return zdParseSeq<search_condition, select_item_2>(p);
}

// [ column_alias ]
bool select_item_2(P& p) {
  return zdParseOpt<column_alias>(p);
}

// column_alias ::= as_opt column_name
bool column_alias(P& p) {
  return zdParseSeq<as_opt, column_name>(p);
}

// table_reference_list ::= from_item { "," from_item }
bool table_reference_list(P& p) {
  return zdParseList<from_item, zdParseToken<zdtkComma>>(p);
}

// from_item ::= ( joined_or_parenthesized | table_reference ) column_list_opt
bool from_item(P& p) {
  return p.Memoized(kMemo_from_item, from_item_0);
}

// ( joined_or_parenthesized | table_reference ) column_list_opt
bool from_item_0(P& p) {
  return zdParseSeq<from_item_1, column_list_opt>(p);
}

// joined_or_parenthesized | table_reference
bool from_item_1(P& p) {
  return zdParseAlt<joined_or_parenthesized, table_reference>(p);
}

// joined_or_parenthesized ::= joined_table | parenthesized_query
bool joined_or_parenthesized(P& p) {
  return zdParseAlt<joined_table, parenthesized_query>(p);
}

// group_by_list ::= group_column { "," group_column }
bool group_by_list(P& p) {
  return zdParseList<group_column, zdParseToken<zdtkComma>>(p);
}

// group_column ::= name column_qualified_tail column_collation
bool group_column(P& p) {
  return zdParseSeq<name, column_qualified_tail, column_collation>(p);
}

// order_by_list ::= order_item { "," order_item }
bool order_by_list(P& p) {
  return zdParseList<order_item, zdParseToken<zdtkComma>>(p);
}

// order_item ::= ( order_column | <unsigned_integer_literal> ) ordering_options
bool order_item(P& p) {
  return zdParseSeq<order_item_1, ordering_options>(p);
}

// order_column | <unsigned_integer_literal>
bool order_item_1(P& p) {
  return zdParseAlt<order_column, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// order_column ::= name column_qualified_tail
bool order_column(P& p) {
  return zdParseSeq<name, column_qualified_tail>(p);
}

// ordering_options ::= column_collation { ignore_case } [ ASC | DESC ] [ NULLS ( FIRST | LAST | ONLY ) | NO NULLS ]
bool ordering_options(P& p) {
  return zdParseSeq<column_collation, ordering_options_1, ordering_options_2, ordering_options_4>(p);
}

// { ignore_case }
bool ordering_options_1(P& p) {
  return zdParseRep<ignore_case>(p);
}

// [ ASC | DESC ]
bool ordering_options_2(P& p) {
  return zdParseOpt<ordering_options_3>(p);
}

// ASC | DESC
bool ordering_options_3(P& p) {
  return zdParseAlt<zdParseToken<zdtkASC>, zdParseToken<zdtkDESC>>(p);
}

// [ NULLS ( FIRST | LAST | ONLY ) | NO NULLS ]
bool ordering_options_4(P& p) {
  return zdParseOpt<ordering_options_5>(p);
}

// NULLS ( FIRST | LAST | ONLY ) | NO NULLS
bool ordering_options_5(P& p) {
  return zdParseAlt<ordering_options_6, ordering_options_8>(p);
}

// NULLS ( FIRST | LAST | ONLY )
bool ordering_options_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkNULLS>, ordering_options_7>(p);
}

// FIRST | LAST | ONLY
bool ordering_options_7(P& p) {
  return zdParseAlt<zdParseToken<zdtkFIRST>, zdParseToken<zdtkLAST>, zdParseToken<zdtkONLY>>(p);
}

// NO NULLS
bool ordering_options_8(P& p) {
  return zdParseSeq<zdParseToken<zdtkNO>, zdParseToken<zdtkNULLS>>(p);
}

// ignore_case ::= IGNORE CASE
bool ignore_case(P& p) {
  return zdParseSeq<zdParseToken<zdtkIGNORE>, zdParseToken<zdtkCASE>>(p);
}

// column_collation ::= collation_opt
bool column_collation(P& p) {
  return collation_opt(p);
}

// search_condition ::= boolean_term { OR boolean_term }
bool search_condition(P& p) {
  return zdParseList<boolean_term, zdParseToken<zdtkOR>>(p);
}

// boolean_term ::= boolean_factor { AND boolean_factor }
bool boolean_term(P& p) {
  return zdParseList<boolean_factor, zdParseToken<zdtkAND>>(p);
}

// boolean_factor ::= not_opt boolean_primary
bool boolean_factor(P& p) {
  return zdParseSeq<not_opt, boolean_primary>(p);
}

// boolean_primary ::= exists_predicate | unique_predicate | contains_predicate | value_expression [ comparison_tail | not_opt between_tail | not_opt like_tail | not_opt in_tail | match_tail | is_tail ]
bool boolean_primary(P& p) {
  return zdParseAlt<exists_predicate, unique_predicate, contains_predicate, boolean_primary_1>(p);
}

// value_expression [ comparison_tail | not_opt between_tail | not_opt like_tail | not_opt in_tail | match_tail | is_tail ]
bool boolean_primary_1(P& p) {
  return zdParseSeq<value_expression, boolean_primary_2>(p);
}

// [ comparison_tail | not_opt between_tail | not_opt like_tail | not_opt in_tail | match_tail | is_tail ]
bool boolean_primary_2(P& p) {
  return zdParseOpt<boolean_primary_3>(p);
}

// comparison_tail | not_opt between_tail | not_opt like_tail | not_opt in_tail | match_tail | is_tail
bool boolean_primary_3(P& p) {
  return zdParseAlt<comparison_tail, boolean_primary_4, boolean_primary_5, boolean_primary_6, match_tail, is_tail>(p);
}

// not_opt between_tail
bool boolean_primary_4(P& p) {
  return zdParseSeq<not_opt, between_tail>(p);
}

// not_opt like_tail
bool boolean_primary_5(P& p) {
  return zdParseSeq<not_opt, like_tail>(p);
}

// not_opt in_tail
bool boolean_primary_6(P& p) {
  return zdParseSeq<not_opt, in_tail>(p);
}

// comparison_tail ::= ( "=" | "<=" | "<" | ">" | ">=" | "<>" | "%" | "%%" ) ( quantified_subquery | value_expression )
bool comparison_tail(P& p) {
  return zdParseSeq<comparison_tail_1, comparison_tail_2>(p);
}

// "=" | <= | < | ">" | ">=" | <> | "%" | "%%"
bool comparison_tail_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkEqual>, zdParseToken<zdtkLessEqual>, zdParseToken<zdtkLess>, zdParseToken<zdtkGreater>, zdParseToken<zdtkGreaterEqual>, zdParseToken<zdtkNotEqual>, zdParseToken<zdtkPercent>, zdParseToken<zdtkPercentPercent>>(p);
}

// quantified_subquery | value_expression
bool comparison_tail_2(P& p) {
  return zdParseAlt<quantified_subquery, value_expression>(p);
}

// quantified_subquery ::= ( ALL | ANY | SOME ) "(" select_query ")"
bool quantified_subquery(P& p) {
  return zdParseSeq<quantified_subquery_1, zdParseToken<zdtkLeftParen>, select_query, zdParseToken<zdtkRightParen>>(p);
}

// ALL | ANY | SOME
bool quantified_subquery_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkALL>, zdParseToken<zdtkANY>, zdParseToken<zdtkSOME>>(p);
}

// between_tail ::= BETWEEN value_expression AND value_expression
bool between_tail(P& p) {
  return zdParseSeq<zdParseToken<zdtkBETWEEN>, value_expression, zdParseToken<zdtkAND>, value_expression>(p);
}

// like_tail ::= LIKE value_expression [ ESCAPE value_expression ] [ ignore_case ]
bool like_tail(P& p) {
  return zdParseSeq<zdParseToken<zdtkLIKE>, value_expression, like_tail_1, like_tail_3>(p);
}

// [ ESCAPE value_expression ]
bool like_tail_1(P& p) {
  return zdParseOpt<like_tail_2>(p);
}

// ESCAPE value_expression
bool like_tail_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkESCAPE>, value_expression>(p);
}

// [ ignore_case ]
bool like_tail_3(P& p) {
  return zdParseOpt<ignore_case>(p);
}

// in_tail ::= IN "(" ( select_query | in_value_list ) ")"
bool in_tail(P& p) {
  return zdParseSeq<zdParseToken<zdtkIN>, zdParseToken<zdtkLeftParen>, in_tail_1, zdParseToken<zdtkRightParen>>(p);
}

// select_query | in_value_list
bool in_tail_1(P& p) {
  return zdParseAlt<select_query, in_value_list>(p);
}

// in_value_list ::= value_expression_list
bool in_value_list(P& p) {
  return value_expression_list(p);
}

// match_tail ::= MATCH [ UNIQUE ] [ PARTIAL | FULL | SIMPLE ] "(" select_query ")"
bool match_tail(P& p) {
  return zdParseSeq<zdParseToken<zdtkMATCH>, match_tail_1, match_tail_2, zdParseToken<zdtkLeftParen>, select_query, zdParseToken<zdtkRightParen>>(p);
}

// [ UNIQUE ]
bool match_tail_1(P& p) {
  return zdParseOpt<zdParseToken<zdtkUNIQUE>>(p);
}

// [ PARTIAL | FULL | SIMPLE ]
bool match_tail_2(P& p) {
  return zdParseOpt<match_tail_3>(p);
}

// PARTIAL | FULL | SIMPLE
bool match_tail_3(P& p) {
  return zdParseAlt<zdParseToken<zdtkPARTIAL>, zdParseToken<zdtkFULL>, zdParseToken<zdtkSIMPLE>>(p);
}

// is_tail ::= IS not_opt ( NULL | TRUE | FALSE | UNKNOWN )
bool is_tail(P& p) {
  return zdParseSeq<zdParseToken<zdtkIS>, not_opt, is_tail_1>(p);
}

// NULL | TRUE | FALSE | UNKNOWN
bool is_tail_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkNULL>, zdParseToken<zdtkTRUE>, zdParseToken<zdtkFALSE>, zdParseToken<zdtkUNKNOWN>>(p);
}

// exists_predicate ::= EXISTS "(" select_query ")"
bool exists_predicate(P& p) {
  return zdParseSeq<zdParseToken<zdtkEXISTS>, zdParseToken<zdtkLeftParen>, select_query, zdParseToken<zdtkRightParen>>(p);
}

// unique_predicate ::= UNIQUE "(" query_expression ")"
bool unique_predicate(P& p) {
  return zdParseSeq<zdParseToken<zdtkUNIQUE>, zdParseToken<zdtkLeftParen>, query_expression, zdParseToken<zdtkRightParen>>(p);
}

// contains_predicate ::= CONTAINS "(" name "," full_text_condition ")"
bool contains_predicate(P& p) {
  return zdParseSeq<zdParseToken<zdtkCONTAINS>, zdParseToken<zdtkLeftParen>, name, zdParseToken<zdtkComma>, full_text_condition, zdParseToken<zdtkRightParen>>(p);
}

// full_text_condition ::= [ full_text_term { OR full_text_term } ]
bool full_text_condition(P& p) {
  return zdParseList<full_text_term, zdParseToken<zdtkOR>, true>(p);
}

// full_text_term ::= [ full_text_factor { AND full_text_factor } ]
bool full_text_term(P& p) {
  return zdParseList<full_text_factor, zdParseToken<zdtkAND>, true>(p);
}

// full_text_factor ::= not_opt [ STARTS WITH ] value_expression
bool full_text_factor(P& p) {
  return zdParseSeq<not_opt, full_text_factor_1, value_expression>(p);
}

// [ STARTS WITH ]
bool full_text_factor_1(P& p) {
  return zdParseOpt<full_text_factor_2>(p);
}

// STARTS WITH
bool full_text_factor_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkSTARTS>, zdParseToken<zdtkWITH>>(p);
}

// value_expression ::= term { ( "+" | "-" | "||" ) term }
bool value_expression(P& p) {
  return zdParseList<term, value_expression_1>(p);
}

// "+" | "-" | "||"
bool value_expression_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkPlus>, zdParseToken<zdtkMinus>, zdParseToken<zdtkConcat>>(p);
}

// term ::= factor { ( "*" | "/" ) factor }
bool term(P& p) {
  return zdParseList<factor, term_1>(p);
}

// "*" | "/"
bool term_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkStar>, zdParseToken<zdtkSlash>>(p);
}

// factor ::= minus_opt ( ( character_string_literal | unsigned_integer_literal | float_literal | truth_value | date_literal | time_literal | timestamp_literal | interval_literal | binary_string_literal | guid_literal | unicode_string_literal | NULL ) | column_reference | special_function | aggregate_function | parenthesized_expression | "?" | named_parameter )
bool factor(P& p) {
  return zdParseSeq<minus_opt, factor_1>(p);
}

// character_string_literal | unsigned_integer_literal | float_literal | truth_value | date_literal | time_literal | timestamp_literal | interval_literal | binary_string_literal | guid_literal | unicode_string_literal | NULL | column_reference | special_function | aggregate_function | parenthesized_expression | "?" | named_parameter
bool factor_1(P& p) {
  return zdParseAlt<factor_2, column_reference, special_function, aggregate_function, parenthesized_expression, zdParseToken<zdtkQuestion>, named_parameter>(p);
}

// character_string_literal | unsigned_integer_literal | float_literal | truth_value | date_literal | time_literal | timestamp_literal | interval_literal | binary_string_literal | guid_literal | unicode_string_literal | NULL
bool factor_2(P& p) {
  return zdParseAlt<character_string_literal, unsigned_integer_literal, float_literal, truth_value, date_literal, time_literal, timestamp_literal, interval_literal, binary_string_literal, guid_literal, unicode_string_literal, zdParseToken<zdtkNULL>>(p);
}

// minus_opt ::= [ "-" ]
bool minus_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkMinus>>(p);
}

// parenthesized_expression ::= "(" ( search_condition | select_query ) ")"
bool parenthesized_expression(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, parenthesized_expression_1, zdParseToken<zdtkRightParen>>(p);
}

// search_condition | select_query
bool parenthesized_expression_1(P& p) {
  return zdParseAlt<search_condition, select_query>(p);
}

// value_expression_list ::= value_expression { "," value_expression }
bool value_expression_list(P& p) {
  return zdParseList<value_expression, zdParseToken<zdtkComma>>(p);
}

// parameter ::= "?" | named_parameter
bool parameter(P& p) {
  return zdParseAlt<zdParseToken<zdtkQuestion>, named_parameter>(p);
}

// named_parameter ::= ":" name
bool named_parameter(P& p) {
  return zdParseSeq<zdParseToken<zdtkColon>, name>(p);
}

// column_reference ::= name [ "." ( name column_qualified_tail | "*" ) ] [ function_arguments ]
bool column_reference(P& p) {
  return zdParseSeq<name, column_reference_1, column_reference_5>(p);
}

// [ "." ( name column_qualified_tail | "*" ) ]
bool column_reference_1(P& p) {
  return zdParseOpt<column_reference_2>(p);
}

// "." ( name column_qualified_tail | "*" )
bool column_reference_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkDot>, column_reference_3>(p);
}

// name column_qualified_tail | "*"
bool column_reference_3(P& p) {
  return zdParseAlt<column_reference_4, zdParseToken<zdtkStar>>(p);
}

// name column_qualified_tail
bool column_reference_4(P& p) {
  return zdParseSeq<name, column_qualified_tail>(p);
}

// [ function_arguments ]
bool column_reference_5(P& p) {
  return zdParseOpt<function_arguments>(p);
}

// function_arguments ::= "(" argument_list_opt ")"
bool function_arguments(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, argument_list_opt, zdParseToken<zdtkRightParen>>(p);
}

// argument_list_opt ::= [ value_expression { "," value_expression } ]
bool argument_list_opt(P& p) {
  return zdParseList<value_expression, zdParseToken<zdtkComma>, true>(p);
}

// special_function ::= CASE case_body | CAST cast_body | ( CHARACTER_LENGTH | CHAR_LENGTH ) "(" value_expression char_length_units_opt ")" | OCTET_LENGTH "(" value_expression ")" | COALESCE coalesce_arguments | EXTRACT "(" datetime_field FROM value_expression ")" | NULLIF "(" value_expression "," value_expression ")" | POSITION "(" value_expression IN value_expression char_length_units_opt ")" | SUBSTRING "(" value_expression FROM value_expression [ FOR value_expression ] char_length_units_opt ")" | SYSTEM_ROW# | TRIM "(" [ LEADING | TRAILING | BOTH ] [ value_expression ] [ FROM value_expression ] ")"
bool special_function(P& p) {
  return zdParseAlt<special_function_1, special_function_2, special_function_3, special_function_5, special_function_6, special_function_7, special_function_8, special_function_9, special_function_10, zdParseToken<zdtkSYSTEM_ROW>, special_function_13>(p);
}

// CASE case_body
bool special_function_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkCASE>, case_body>(p);
}

// CAST cast_body
bool special_function_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkCAST>, cast_body>(p);
}

// ( CHARACTER_LENGTH | CHAR_LENGTH ) "(" value_expression char_length_units_opt ")"
bool special_function_3(P& p) {
  return zdParseSeq<special_function_4, zdParseToken<zdtkLeftParen>, value_expression, char_length_units_opt, zdParseToken<zdtkRightParen>>(p);
}

// CHARACTER_LENGTH | CHAR_LENGTH
bool special_function_4(P& p) {
  return zdParseAlt<zdParseToken<zdtkCHARACTER_LENGTH>, zdParseToken<zdtkCHAR_LENGTH>>(p);
}

// OCTET_LENGTH "(" value_expression ")"
bool special_function_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkOCTET_LENGTH>, zdParseToken<zdtkLeftParen>, value_expression, zdParseToken<zdtkRightParen>>(p);
}

// COALESCE coalesce_arguments
bool special_function_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkCOALESCE>, coalesce_arguments>(p);
}

// EXTRACT "(" datetime_field FROM value_expression ")"
bool special_function_7(P& p) {
  return zdParseSeq<zdParseToken<zdtkEXTRACT>, zdParseToken<zdtkLeftParen>, datetime_field, zdParseToken<zdtkFROM>, value_expression, zdParseToken<zdtkRightParen>>(p);
}

// NULLIF "(" value_expression "," value_expression ")"
bool special_function_8(P& p) {
  return zdParseSeq<zdParseToken<zdtkNULLIF>, zdParseToken<zdtkLeftParen>, value_expression, zdParseToken<zdtkComma>, value_expression, zdParseToken<zdtkRightParen>>(p);
}

// POSITION "(" value_expression IN value_expression char_length_units_opt ")"
bool special_function_9(P& p) {
  return zdParseSeq<zdParseToken<zdtkPOSITION>, zdParseToken<zdtkLeftParen>, value_expression, zdParseToken<zdtkIN>, value_expression, char_length_units_opt, zdParseToken<zdtkRightParen>>(p);
}

// SUBSTRING "(" value_expression FROM value_expression [ FOR value_expression ] char_length_units_opt ")"
bool special_function_10(P& p) {
  return zdParseSeq<zdParseToken<zdtkSUBSTRING>, zdParseToken<zdtkLeftParen>, value_expression, zdParseToken<zdtkFROM>, value_expression, special_function_11, char_length_units_opt, zdParseToken<zdtkRightParen>>(p);
}

// [ FOR value_expression ]
bool special_function_11(P& p) {
  return zdParseOpt<special_function_12>(p);
}

// FOR value_expression
bool special_function_12(P& p) {
  return zdParseSeq<zdParseToken<zdtkFOR>, value_expression>(p);
}

// TRIM "(" [ LEADING | TRAILING | BOTH ] [ value_expression ] [ FROM value_expression ] ")"
bool special_function_13(P& p) {
  return zdParseSeq<zdParseToken<zdtkTRIM>, zdParseToken<zdtkLeftParen>, special_function_14, special_function_16, special_function_17, zdParseToken<zdtkRightParen>>(p);
}

// [ LEADING | TRAILING | BOTH ]
bool special_function_14(P& p) {
  return zdParseOpt<special_function_15>(p);
}

// LEADING | TRAILING | BOTH
bool special_function_15(P& p) {
  return zdParseAlt<zdParseToken<zdtkLEADING>, zdParseToken<zdtkTRAILING>, zdParseToken<zdtkBOTH>>(p);
}

// [ value_expression ]
bool special_function_16(P& p) {
  return zdParseOpt<value_expression>(p);
}

// [ FROM value_expression ]
bool special_function_17(P& p) {
  return zdParseOpt<special_function_18>(p);
}

// FROM value_expression
bool special_function_18(P& p) {
  return zdParseSeq<zdParseToken<zdtkFROM>, value_expression>(p);
}

// case_body ::= ( value_expression simple_when_list | searched_when_list ) [ ELSE result_expression ] END
bool case_body(P& p) {
  return zdParseSeq<case_body_1, case_body_3, zdParseToken<zdtkEND>>(p);
}

// value_expression simple_when_list | searched_when_list
bool case_body_1(P& p) {
  return zdParseAlt<case_body_2, searched_when_list>(p);
}

// value_expression simple_when_list
bool case_body_2(P& p) {
  return zdParseSeq<value_expression, simple_when_list>(p);
}

// [ ELSE result_expression ]
bool case_body_3(P& p) {
  return zdParseOpt<case_body_4>(p);
}

// ELSE result_expression
bool case_body_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkELSE>, result_expression>(p);
}

// simple_when_list ::= { simple_when_clause }+
bool simple_when_list(P& p) {
  return zdParseRep<simple_when_clause, 1>(p);
}

// simple_when_clause ::= WHEN value_expression THEN result_expression
bool simple_when_clause(P& p) {
  return zdParseSeq<zdParseToken<zdtkWHEN>, value_expression, zdParseToken<zdtkTHEN>, result_expression>(p);
}

// searched_when_list ::= { searched_when_clause }+
bool searched_when_list(P& p) {
  return zdParseRep<searched_when_clause, 1>(p);
}

// searched_when_clause ::= WHEN search_condition THEN result_expression
bool searched_when_clause(P& p) {
  return zdParseSeq<zdParseToken<zdtkWHEN>, search_condition, zdParseToken<zdtkTHEN>, result_expression>(p);
}

// result_expression ::= NULL | value_expression
bool result_expression(P& p) {
  return zdParseAlt<zdParseToken<zdtkNULL>, value_expression>(p);
}

// cast_body ::= "(" result_expression AS data_type ")"
bool cast_body(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, result_expression, zdParseToken<zdtkAS>, data_type, zdParseToken<zdtkRightParen>>(p);
}

// coalesce_arguments ::= "(" value_expression_list ")"
bool coalesce_arguments(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, value_expression_list, zdParseToken<zdtkRightParen>>(p);
}

// char_length_units_opt ::= [ USING ( CHARACTERS | OCTETS ) ]
bool char_length_units_opt(P& p) {
  return zdParseOpt<char_length_units_opt_1>(p);
}

// USING ( CHARACTERS | OCTETS )
bool char_length_units_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkUSING>, char_length_units_opt_2>(p);
}

// CHARACTERS | OCTETS
bool char_length_units_opt_2(P& p) {
  return zdParseAlt<zdParseToken<zdtkCHARACTERS>, zdParseToken<zdtkOCTETS>>(p);
}

// datetime_field ::= YEAR | MONTH | DAY | HOUR | MINUTE | SECOND
bool datetime_field(P& p) {
  return zdParseAlt<zdParseToken<zdtkYEAR>, zdParseToken<zdtkMONTH>, zdParseToken<zdtkDAY>, zdParseToken<zdtkHOUR>, zdParseToken<zdtkMINUTE>, zdParseToken<zdtkSECOND>>(p);
}

// aggregate_function ::= COUNT "(" ( "*" | set_quantifier value_expression ) ")" | ( MIN | MAX | SUM | AVG | MED | STD | LIST ) "(" set_quantifier value_expression ")"
bool aggregate_function(P& p) {
  return zdParseAlt<aggregate_function_1, aggregate_function_4>(p);
}

// COUNT "(" ( "*" | set_quantifier value_expression ) ")"
bool aggregate_function_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkCOUNT>, zdParseToken<zdtkLeftParen>, aggregate_function_2, zdParseToken<zdtkRightParen>>(p);
}

// "*" | set_quantifier value_expression
bool aggregate_function_2(P& p) {
  return zdParseAlt<zdParseToken<zdtkStar>, aggregate_function_3>(p);
}

// set_quantifier value_expression
bool aggregate_function_3(P& p) {
  return zdParseSeq<set_quantifier, value_expression>(p);
}

// ( MIN | MAX | SUM | AVG | MED | STD | LIST ) "(" set_quantifier value_expression ")"
bool aggregate_function_4(P& p) {
  return zdParseSeq<aggregate_function_5, zdParseToken<zdtkLeftParen>, set_quantifier, value_expression, zdParseToken<zdtkRightParen>>(p);
}

// MIN | MAX | SUM | AVG | MED | STD | LIST
bool aggregate_function_5(P& p) {
  return zdParseAlt<zdParseToken<zdtkMIN>, zdParseToken<zdtkMAX>, zdParseToken<zdtkSUM>, zdParseToken<zdtkAVG>, zdParseToken<zdtkMED>, zdParseToken<zdtkSTD>, zdParseToken<zdtkLIST>>(p);
}

// character_string_literal ::= { [ N ] <character_string_literal> }+
bool character_string_literal(P& p) {
  return zdParseRep<character_string_literal_1, 1>(p);
}

// [ N ] <character_string_literal>
bool character_string_literal_1(P& p) {
  return zdParseSeq<character_string_literal_2, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// [ N ]
bool character_string_literal_2(P& p) {
  return zdParseOpt<zdParseToken<zdtkN>>(p);
}

// string_literal_sequence ::= { <character_string_literal> }+
bool string_literal_sequence(P& p) {
  return zdParseRep<zdParseToken<zdtkCharacterStringLiteral>, 1>(p);
}

// unicode_string_literal ::= U "&" string_literal_sequence [ UESCAPE <character_string_literal> ]
bool unicode_string_literal(P& p) {
  return zdParseSeq<zdParseToken<zdtkU>, zdParseToken<zdtkAmpersand>, string_literal_sequence, unicode_string_literal_1>(p);
}

// [ UESCAPE <character_string_literal> ]
bool unicode_string_literal_1(P& p) {
  return zdParseOpt<unicode_string_literal_2>(p);
}

// UESCAPE <character_string_literal>
bool unicode_string_literal_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkUESCAPE>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// binary_string_literal ::= X string_literal_sequence | <bracketed_binary_string_literal>
bool binary_string_literal(P& p) {
  return zdParseAlt<binary_string_literal_1, zdParseToken<zdtkBracketedBinaryStringLiteral>>(p);
}

// X string_literal_sequence
bool binary_string_literal_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkX>, string_literal_sequence>(p);
}

// unsigned_integer_literal ::= <unsigned_integer_literal>
bool unsigned_integer_literal(P& p) {
  return p.Expect(zdtkUnsignedIntegerLiteral);
}

// signed_integer_literal ::= minus_opt <unsigned_integer_literal>
bool signed_integer_literal(P& p) {
  return zdParseSeq<minus_opt, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// float_literal ::= <float_literal>
bool float_literal(P& p) {
  return p.Expect(zdtkFloatLiteral);
}

// truth_value ::= TRUE | FALSE | UNKNOWN
bool truth_value(P& p) {
  return zdParseAlt<zdParseToken<zdtkTRUE>, zdParseToken<zdtkFALSE>, zdParseToken<zdtkUNKNOWN>>(p);
}

// date_literal ::= DATE <character_string_literal>
bool date_literal(P& p) {
  return zdParseSeq<zdParseToken<zdtkDATE>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// time_literal ::= TIME <character_string_literal>
bool time_literal(P& p) {
  return zdParseSeq<zdParseToken<zdtkTIME>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// timestamp_literal ::= TIMESTAMP <character_string_literal>
bool timestamp_literal(P& p) {
  return zdParseSeq<zdParseToken<zdtkTIMESTAMP>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// guid_literal ::= GUID <character_string_literal>
bool guid_literal(P& p) {
  return zdParseSeq<zdParseToken<zdtkGUID>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// interval_literal ::= INTERVAL [ "+" | "-" ] ( parameter | <character_string_literal> ) datetime_field [ TO datetime_field ]
bool interval_literal(P& p) {
  return zdParseSeq<zdParseToken<zdtkINTERVAL>, interval_literal_1, interval_literal_3, datetime_field, interval_literal_4>(p);
}

// [ "+" | "-" ]
bool interval_literal_1(P& p) {
  return zdParseOpt<interval_literal_2>(p);
}

// "+" | "-"
bool interval_literal_2(P& p) {
  return zdParseAlt<zdParseToken<zdtkPlus>, zdParseToken<zdtkMinus>>(p);
}

// parameter | <character_string_literal>
bool interval_literal_3(P& p) {
  return zdParseAlt<parameter, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// [ TO datetime_field ]
bool interval_literal_4(P& p) {
  return zdParseOpt<interval_literal_5>(p);
}

// TO datetime_field
bool interval_literal_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkTO>, datetime_field>(p);
}

// default_value ::= NULL | ( float_literal | signed_integer_literal | character_string_literal | date_literal | time_literal | timestamp_literal | interval_literal | truth_value | binary_string_literal | guid_literal ) | EMPTY | CURRENT_DATE | CURRENT_TIME | LOCALTIME | CURRENT_TIMESTAMP | LOCALTIMESTAMP | NEWGUID | CURRENT_USER | USER | SESSION_USER
bool default_value(P& p) {
  return zdParseAlt<zdParseToken<zdtkNULL>, default_value_1, zdParseToken<zdtkEMPTY>, zdParseToken<zdtkCURRENT_DATE>, zdParseToken<zdtkCURRENT_TIME>, zdParseToken<zdtkLOCALTIME>, zdParseToken<zdtkCURRENT_TIMESTAMP>, zdParseToken<zdtkLOCALTIMESTAMP>, zdParseToken<zdtkNEWGUID>, zdParseToken<zdtkCURRENT_USER>, zdParseToken<zdtkUSER>, zdParseToken<zdtkSESSION_USER>>(p);
}

// float_literal | signed_integer_literal | character_string_literal | date_literal | time_literal | timestamp_literal | interval_literal | truth_value | binary_string_literal | guid_literal
bool default_value_1(P& p) {
  return zdParseAlt<float_literal, signed_integer_literal, character_string_literal, date_literal, time_literal, timestamp_literal, interval_literal, truth_value, binary_string_literal, guid_literal>(p);
}

// create_statement ::= CREATE ( create_function | create_index | create_procedure | create_table | create_trigger | create_view | create_assembly | create_alias )
bool create_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkCREATE>, create_statement_1>(p);
}

// create_function | create_index | create_procedure | create_table | create_trigger | create_view | create_assembly | create_alias
bool create_statement_1(P& p) {
  return zdParseAlt<create_function, create_index, create_procedure, create_table, create_trigger, create_view, create_assembly, create_alias>(p);
}

// create_table ::= [ ( GLOBAL | LOCAL ) TEMPORARY ] TABLE name qualified_name_tail ( description_opt [ ( BLOCKSIZE | BLOCK size_opt ) <unsigned_integer_literal> ] [ ( INITIALSIZE | INITIAL size_opt ) <unsigned_integer_literal> ] [ ( GROWSIZE | GROW size_opt ) <unsigned_integer_literal> ] [ STORAGE engine_opt <character_string_literal> ] [ ENCRYPTION engine_opt <character_string_literal> [ ENCRYPT WITH <character_string_literal> ] ] [ DEFAULT character_set_clause ] [ DEFAULT ( COLLATION <character_string_literal> | locale_clause ) collation_options ] "(" ( column_definition | table_constraint | LIKE name column_qualified_tail ) { "," ( column_definition | table_constraint | LIKE name column_qualified_tail ) } ")" | column_list_opt AS "(" select_query ")" WITH [ NO ] DATA )
bool create_table(P& p) {
  return zdParseSeq<create_table_1, zdParseToken<zdtkTABLE>, name, qualified_name_tail, create_table_4>(p);
}

// [ ( GLOBAL | LOCAL ) TEMPORARY ]
bool create_table_1(P& p) {
  return zdParseOpt<create_table_2>(p);
}

// ( GLOBAL | LOCAL ) TEMPORARY
bool create_table_2(P& p) {
  return zdParseSeq<create_table_3, zdParseToken<zdtkTEMPORARY>>(p);
}

// GLOBAL | LOCAL
bool create_table_3(P& p) {
  return zdParseAlt<zdParseToken<zdtkGLOBAL>, zdParseToken<zdtkLOCAL>>(p);
}

// description_opt [ ( BLOCKSIZE | BLOCK size_opt ) <unsigned_integer_literal> ] [ ( INITIALSIZE | INITIAL size_opt ) <unsigned_integer_literal> ] [ ( GROWSIZE | GROW size_opt ) <unsigned_integer_literal> ] [ STORAGE engine_opt <character_string_literal> ] [ ENCRYPTION engine_opt <character_string_literal> [ ENCRYPT WITH <character_string_literal> ] ] [ DEFAULT character_set_clause ] [ DEFAULT ( COLLATION <character_string_literal> | locale_clause ) collation_options ] "(" ( column_definition | table_constraint | LIKE name column_qualified_tail ) { "," ( column_definition | table_constraint | LIKE name column_qualified_tail ) } ")" | column_list_opt AS "(" select_query ")" WITH [ NO ] DATA
bool create_table_4(P& p) {
  return zdParseAlt<create_table_5, create_table_33>(p);
}

// description_opt [ ( BLOCKSIZE | BLOCK size_opt ) <unsigned_integer_literal> ] [ ( INITIALSIZE | INITIAL size_opt ) <unsigned_integer_literal> ] [ ( GROWSIZE | GROW size_opt ) <unsigned_integer_literal> ] [ STORAGE engine_opt <character_string_literal> ] [ ENCRYPTION engine_opt <character_string_literal> [ ENCRYPT WITH <character_string_literal> ] ] [ DEFAULT character_set_clause ] [ DEFAULT ( COLLATION <character_string_literal> | locale_clause ) collation_options ] "(" ( column_definition | table_constraint | LIKE name column_qualified_tail ) { "," ( column_definition | table_constraint | LIKE name column_qualified_tail ) } ")"
bool create_table_5(P& p) {
  return zdParseSeq<description_opt, create_table_6, create_table_10, create_table_14, create_table_18, create_table_20, create_table_24, create_table_26, zdParseToken<zdtkLeftParen>, create_table_30, zdParseToken<zdtkRightParen>>(p);
}

// [ ( BLOCKSIZE | BLOCK size_opt ) <unsigned_integer_literal> ]
bool create_table_6(P& p) {
  return zdParseOpt<create_table_7>(p);
}

// ( BLOCKSIZE | BLOCK size_opt ) <unsigned_integer_literal>
bool create_table_7(P& p) {
  return zdParseSeq<create_table_8, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// BLOCKSIZE | BLOCK size_opt
bool create_table_8(P& p) {
  return zdParseAlt<zdParseToken<zdtkBLOCKSIZE>, create_table_9>(p);
}

// BLOCK size_opt
bool create_table_9(P& p) {
  return zdParseSeq<zdParseToken<zdtkBLOCK>, size_opt>(p);
}

// [ ( INITIALSIZE | INITIAL size_opt ) <unsigned_integer_literal> ]
bool create_table_10(P& p) {
  return zdParseOpt<create_table_11>(p);
}

// ( INITIALSIZE | INITIAL size_opt ) <unsigned_integer_literal>
bool create_table_11(P& p) {
  return zdParseSeq<create_table_12, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// INITIALSIZE | INITIAL size_opt
bool create_table_12(P& p) {
  return zdParseAlt<zdParseToken<zdtkINITIALSIZE>, create_table_13>(p);
}

// INITIAL size_opt
bool create_table_13(P& p) {
  return zdParseSeq<zdParseToken<zdtkINITIAL>, size_opt>(p);
}

// [ ( GROWSIZE | GROW size_opt ) <unsigned_integer_literal> ]
bool create_table_14(P& p) {
  return zdParseOpt<create_table_15>(p);
}

// ( GROWSIZE | GROW size_opt ) <unsigned_integer_literal>
bool create_table_15(P& p) {
  return zdParseSeq<create_table_16, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// GROWSIZE | GROW size_opt
bool create_table_16(P& p) {
  return zdParseAlt<zdParseToken<zdtkGROWSIZE>, create_table_17>(p);
}

// GROW size_opt
bool create_table_17(P& p) {
  return zdParseSeq<zdParseToken<zdtkGROW>, size_opt>(p);
}

// [ STORAGE engine_opt <character_string_literal> ]
bool create_table_18(P& p) {
  return zdParseOpt<create_table_19>(p);
}

// STORAGE engine_opt <character_string_literal>
bool create_table_19(P& p) {
  return zdParseSeq<zdParseToken<zdtkSTORAGE>, engine_opt, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// [ ENCRYPTION engine_opt <character_string_literal> [ ENCRYPT WITH <character_string_literal> ] ]
bool create_table_20(P& p) {
  return zdParseOpt<create_table_21>(p);
}

// ENCRYPTION engine_opt <character_string_literal> [ ENCRYPT WITH <character_string_literal> ]
bool create_table_21(P& p) {
  return zdParseSeq<zdParseToken<zdtkENCRYPTION>, engine_opt, zdParseToken<zdtkCharacterStringLiteral>, create_table_22>(p);
}

// [ ENCRYPT WITH <character_string_literal> ]
bool create_table_22(P& p) {
  return zdParseOpt<create_table_23>(p);
}

// ENCRYPT WITH <character_string_literal>
bool create_table_23(P& p) {
  return zdParseSeq<zdParseToken<zdtkENCRYPT>, zdParseToken<zdtkWITH>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// [ DEFAULT character_set_clause ]
bool create_table_24(P& p) {
  return zdParseOpt<create_table_25>(p);
}

// DEFAULT character_set_clause
bool create_table_25(P& p) {
  return zdParseSeq<zdParseToken<zdtkDEFAULT>, character_set_clause>(p);
}

// [ DEFAULT ( COLLATION <character_string_literal> | locale_clause ) collation_options ]
bool create_table_26(P& p) {
  return zdParseOpt<create_table_27>(p);
}

// DEFAULT ( COLLATION <character_string_literal> | locale_clause ) collation_options
bool create_table_27(P& p) {
  return zdParseSeq<zdParseToken<zdtkDEFAULT>, create_table_28, collation_options>(p);
}

// COLLATION <character_string_literal> | locale_clause
bool create_table_28(P& p) {
  return zdParseAlt<create_table_29, locale_clause>(p);
}

// COLLATION <character_string_literal>
bool create_table_29(P& p) {
  return zdParseSeq<zdParseToken<zdtkCOLLATION>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// ( column_definition | table_constraint | LIKE name column_qualified_tail ) { "," ( column_definition | table_constraint | LIKE name column_qualified_tail ) }
bool create_table_30(P& p) {
  return zdParseList<create_table_31, zdParseToken<zdtkComma>>(p);
}

// column_definition | table_constraint | LIKE name column_qualified_tail
bool create_table_31(P& p) {
  return zdParseAlt<column_definition, table_constraint, create_table_32>(p);
}

// LIKE name column_qualified_tail
bool create_table_32(P& p) {
  return zdParseSeq<zdParseToken<zdtkLIKE>, name, column_qualified_tail>(p);
}

// column_list_opt AS "(" select_query ")" WITH [ NO ] DATA
bool create_table_33(P& p) {
  return zdParseSeq<column_list_opt, zdParseToken<zdtkAS>, zdParseToken<zdtkLeftParen>, select_query, zdParseToken<zdtkRightParen>, zdParseToken<zdtkWITH>, create_table_34, zdParseToken<zdtkDATA>>(p);
}

// [ NO ]
bool create_table_34(P& p) {
  return zdParseOpt<zdParseToken<zdtkNO>>(p);
}

// size_opt ::= [ SIZE ]
bool size_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkSIZE>>(p);
}

// engine_opt ::= [ ENGINE ]
bool engine_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkENGINE>>(p);
}

// column_definition ::= column_name data_type [ DEFAULT default_value ] [ NOT NULL ] { constraint_name_opt ( PRIMARY KEY | UNIQUE | CHECK "(" search_condition ")" ) } [ constraint_name_opt REFERENCES name [ "(" column_name ")" ] referential_triggered_actions ] description_opt
bool column_definition(P& p) {
  return zdParseSeq<column_name, data_type, column_definition_1, column_definition_3, column_definition_5, column_definition_10, description_opt>(p);
}

// [ DEFAULT default_value ]
bool column_definition_1(P& p) {
  return zdParseOpt<column_definition_2>(p);
}

// DEFAULT default_value
bool column_definition_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkDEFAULT>, default_value>(p);
}

// [ NOT NULL ]
bool column_definition_3(P& p) {
  return zdParseOpt<column_definition_4>(p);
}

// NOT NULL
bool column_definition_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkNOT>, zdParseToken<zdtkNULL>>(p);
}

// { constraint_name_opt ( PRIMARY KEY | UNIQUE | CHECK "(" search_condition ")" ) }
bool column_definition_5(P& p) {
  return zdParseRep<column_definition_6>(p);
}

// constraint_name_opt ( PRIMARY KEY | UNIQUE | CHECK "(" search_condition ")" )
bool column_definition_6(P& p) {
  return zdParseSeq<constraint_name_opt, column_definition_7>(p);
}

// PRIMARY KEY | UNIQUE | CHECK "(" search_condition ")"
bool column_definition_7(P& p) {
  return zdParseAlt<column_definition_8, zdParseToken<zdtkUNIQUE>, column_definition_9>(p);
}

// PRIMARY KEY
bool column_definition_8(P& p) {
  return zdParseSeq<zdParseToken<zdtkPRIMARY>, zdParseToken<zdtkKEY>>(p);
}

// CHECK "(" search_condition ")"
bool column_definition_9(P& p) {
  return zdParseSeq<zdParseToken<zdtkCHECK>, zdParseToken<zdtkLeftParen>, search_condition, zdParseToken<zdtkRightParen>>(p);
}

// [ constraint_name_opt REFERENCES name [ "(" column_name ")" ] referential_triggered_actions ]
bool column_definition_10(P& p) {
  return zdParseOpt<column_definition_11>(p);
}

// constraint_name_opt REFERENCES name [ "(" column_name ")" ] referential_triggered_actions
bool column_definition_11(P& p) {
  return zdParseSeq<constraint_name_opt, zdParseToken<zdtkREFERENCES>, name, column_definition_12, referential_triggered_actions>(p);
}

// [ "(" column_name ")" ]
bool column_definition_12(P& p) {
  return zdParseOpt<column_definition_13>(p);
}

// "(" column_name ")"
bool column_definition_13(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, column_name, zdParseToken<zdtkRightParen>>(p);
}

// constraint_name_opt ::= [ CONSTRAINT name ]
bool constraint_name_opt(P& p) {
  return zdParseOpt<constraint_name_opt_1>(p);
}

// CONSTRAINT name
bool constraint_name_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkCONSTRAINT>, name>(p);
}

// table_constraint ::= [ CONSTRAINT name ] ( primary_key_constraint | unique_constraint | foreign_key_constraint | check_constraint )
bool table_constraint(P& p) {
  return zdParseSeq<table_constraint_1, table_constraint_3>(p);
}

// [ CONSTRAINT name ]
bool table_constraint_1(P& p) {
  return zdParseOpt<table_constraint_2>(p);
}

// CONSTRAINT name
bool table_constraint_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkCONSTRAINT>, name>(p);
}

// primary_key_constraint | unique_constraint | foreign_key_constraint | check_constraint
bool table_constraint_3(P& p) {
  return zdParseAlt<primary_key_constraint, unique_constraint, foreign_key_constraint, check_constraint>(p);
}

// primary_key_constraint ::= PRIMARY KEY constraint_column_list
bool primary_key_constraint(P& p) {
  return zdParseSeq<zdParseToken<zdtkPRIMARY>, zdParseToken<zdtkKEY>, constraint_column_list>(p);
}

// unique_constraint ::= UNIQUE constraint_column_list
bool unique_constraint(P& p) {
  return zdParseSeq<zdParseToken<zdtkUNIQUE>, constraint_column_list>(p);
}

// foreign_key_constraint ::= FOREIGN KEY constraint_column_list REFERENCES name [ referenced_column_list ] referential_triggered_actions
bool foreign_key_constraint(P& p) {
  return zdParseSeq<zdParseToken<zdtkFOREIGN>, zdParseToken<zdtkKEY>, constraint_column_list, zdParseToken<zdtkREFERENCES>, name, foreign_key_constraint_1, referential_triggered_actions>(p);
}

// [ referenced_column_list ]
bool foreign_key_constraint_1(P& p) {
  return zdParseOpt<referenced_column_list>(p);
}

// check_constraint ::= CHECK "(" search_condition ")"
bool check_constraint(P& p) {
  return zdParseSeq<zdParseToken<zdtkCHECK>, zdParseToken<zdtkLeftParen>, search_condition, zdParseToken<zdtkRightParen>>(p);
}

// constraint_column_list ::= column_name_list
bool constraint_column_list(P& p) {
  return column_name_list(p);
}

// referenced_column_list ::= column_name_list
bool referenced_column_list(P& p) {
  return column_name_list(p);
}

// column_name_list ::= "(" column_name { "," column_name } ")"
bool column_name_list(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, column_name_list_1, zdParseToken<zdtkRightParen>>(p);
}

// column_name { "," column_name }
bool column_name_list_1(P& p) {
  return zdParseList<column_name, zdParseToken<zdtkComma>>(p);
}

// referential_triggered_actions ::= { ON ( UPDATE referential_action | DELETE referential_action ) }
bool referential_triggered_actions(P& p) {
  return zdParseRep<referential_triggered_actions_1>(p);
}

// ON ( UPDATE referential_action | DELETE referential_action )
bool referential_triggered_actions_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkON>, referential_triggered_actions_2>(p);
}

// UPDATE referential_action | DELETE referential_action
bool referential_triggered_actions_2(P& p) {
  return zdParseAlt<referential_triggered_actions_3, referential_triggered_actions_4>(p);
}

// UPDATE referential_action
bool referential_triggered_actions_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkUPDATE>, referential_action>(p);
}

// DELETE referential_action
bool referential_triggered_actions_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkDELETE>, referential_action>(p);
}

// referential_action ::= CASCADE | RESTRICT | SET NULL | SET DEFAULT
bool referential_action(P& p) {
  return zdParseAlt<zdParseToken<zdtkCASCADE>, zdParseToken<zdtkRESTRICT>, referential_action_1, referential_action_2>(p);
}

// SET NULL
bool referential_action_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkSET>, zdParseToken<zdtkNULL>>(p);
}

// SET DEFAULT
bool referential_action_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkSET>, zdParseToken<zdtkDEFAULT>>(p);
}

// data_type ::= ( TINYINT | BYTE | WORD | DWORD | INT | INTEGER | SMALLINT | SHORTINT | LARGEINT | BIGINT | AUTOINC precision_scale_opt | FLOAT float_precision_opt | REAL | DOUBLE PRECISION | EXTENDED | MONEY | NUMERIC numeric_precision_opt | DECIMAL numeric_precision_opt | DEC numeric_precision_opt ) | character_type | ( DATE | TIME | DATETIME | TIMESTAMP ) | ( BOOL | BOOLEAN ) | ( BLOB large_object_length_opt | BINARY LARGE OBJECT large_object_length_opt | IMAGE large_object_length_opt | BYTEARRAY bytearray_length ) | ( RECREV | GUID )
bool data_type(P& p) {
  return zdParseAlt<data_type_1, character_type, data_type_8, data_type_9, data_type_10, data_type_15>(p);
}

// TINYINT | BYTE | WORD | DWORD | INT | INTEGER | SMALLINT | SHORTINT | LARGEINT | BIGINT | AUTOINC precision_scale_opt | FLOAT float_precision_opt | REAL | DOUBLE PRECISION | EXTENDED | MONEY | NUMERIC numeric_precision_opt | DECIMAL numeric_precision_opt | DEC numeric_precision_opt
bool data_type_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkTINYINT>, zdParseToken<zdtkBYTE>, zdParseToken<zdtkWORD>, zdParseToken<zdtkDWORD>, zdParseToken<zdtkINT>, zdParseToken<zdtkINTEGER>, zdParseToken<zdtkSMALLINT>, zdParseToken<zdtkSHORTINT>, zdParseToken<zdtkLARGEINT>, zdParseToken<zdtkBIGINT>, data_type_2, data_type_3, zdParseToken<zdtkREAL>, data_type_4, zdParseToken<zdtkEXTENDED>, zdParseToken<zdtkMONEY>, data_type_5, data_type_6, data_type_7>(p);
}

// AUTOINC precision_scale_opt
bool data_type_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkAUTOINC>, precision_scale_opt>(p);
}

// FLOAT float_precision_opt
bool data_type_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkFLOAT>, float_precision_opt>(p);
}

// DOUBLE PRECISION
bool data_type_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkDOUBLE>, zdParseToken<zdtkPRECISION>>(p);
}

// NUMERIC numeric_precision_opt
bool data_type_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkNUMERIC>, numeric_precision_opt>(p);
}

// DECIMAL numeric_precision_opt
bool data_type_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkDECIMAL>, numeric_precision_opt>(p);
}

// DEC numeric_precision_opt
bool data_type_7(P& p) {
  return zdParseSeq<zdParseToken<zdtkDEC>, numeric_precision_opt>(p);
}

// DATE | TIME | DATETIME | TIMESTAMP
bool data_type_8(P& p) {
  return zdParseAlt<zdParseToken<zdtkDATE>, zdParseToken<zdtkTIME>, zdParseToken<zdtkDATETIME>, zdParseToken<zdtkTIMESTAMP>>(p);
}

// BOOL | BOOLEAN
bool data_type_9(P& p) {
  return zdParseAlt<zdParseToken<zdtkBOOL>, zdParseToken<zdtkBOOLEAN>>(p);
}

// BLOB large_object_length_opt | BINARY LARGE OBJECT large_object_length_opt | IMAGE large_object_length_opt | BYTEARRAY bytearray_length
bool data_type_10(P& p) {
  return zdParseAlt<data_type_11, data_type_12, data_type_13, data_type_14>(p);
}

// BLOB large_object_length_opt
bool data_type_11(P& p) {
  return zdParseSeq<zdParseToken<zdtkBLOB>, large_object_length_opt>(p);
}

// BINARY LARGE OBJECT large_object_length_opt
bool data_type_12(P& p) {
  return zdParseSeq<zdParseToken<zdtkBINARY>, zdParseToken<zdtkLARGE>, zdParseToken<zdtkOBJECT>, large_object_length_opt>(p);
}

// IMAGE large_object_length_opt
bool data_type_13(P& p) {
  return zdParseSeq<zdParseToken<zdtkIMAGE>, large_object_length_opt>(p);
}

// BYTEARRAY bytearray_length
bool data_type_14(P& p) {
  return zdParseSeq<zdParseToken<zdtkBYTEARRAY>, bytearray_length>(p);
}

// RECREV | GUID
bool data_type_15(P& p) {
  return zdParseAlt<zdParseToken<zdtkRECREV>, zdParseToken<zdtkGUID>>(p);
}

// character_type ::= ( character_string_type | national_character_string_type ) collation_opt
bool character_type(P& p) {
  return zdParseSeq<character_type_1, collation_opt>(p);
}

// character_string_type | national_character_string_type
bool character_type_1(P& p) {
  return zdParseAlt<character_string_type, national_character_string_type>(p);
}

// character_string_type ::= ( TEXT large_object_length_opt | CHARACTER LARGE OBJECT large_object_length_opt | CHAR LARGE OBJECT large_object_length_opt | CLOB large_object_length_opt | SHORTSTRING string_length_opt | ( CHAR varying_opt | CHARACTER varying_opt | VARCHAR ) string_length_opt | SINGLECHAR | NULLSTRING string_length_opt ) [ character_set_clause ]
bool character_string_type(P& p) {
  return zdParseSeq<character_string_type_1, character_string_type_12>(p);
}

// TEXT large_object_length_opt | CHARACTER LARGE OBJECT large_object_length_opt | CHAR LARGE OBJECT large_object_length_opt | CLOB large_object_length_opt | SHORTSTRING string_length_opt | ( CHAR varying_opt | CHARACTER varying_opt | VARCHAR ) string_length_opt | SINGLECHAR | NULLSTRING string_length_opt
bool character_string_type_1(P& p) {
  return zdParseAlt<character_string_type_2, character_string_type_3, character_string_type_4, character_string_type_5, character_string_type_6, character_string_type_7, zdParseToken<zdtkSINGLECHAR>, character_string_type_11>(p);
}

// TEXT large_object_length_opt
bool character_string_type_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkTEXT>, large_object_length_opt>(p);
}

// CHARACTER LARGE OBJECT large_object_length_opt
bool character_string_type_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkCHARACTER>, zdParseToken<zdtkLARGE>, zdParseToken<zdtkOBJECT>, large_object_length_opt>(p);
}

// CHAR LARGE OBJECT large_object_length_opt
bool character_string_type_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkCHAR>, zdParseToken<zdtkLARGE>, zdParseToken<zdtkOBJECT>, large_object_length_opt>(p);
}

// CLOB large_object_length_opt
bool character_string_type_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkCLOB>, large_object_length_opt>(p);
}

// SHORTSTRING string_length_opt
bool character_string_type_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkSHORTSTRING>, string_length_opt>(p);
}

// ( CHAR varying_opt | CHARACTER varying_opt | VARCHAR ) string_length_opt
bool character_string_type_7(P& p) {
  return zdParseSeq<character_string_type_8, string_length_opt>(p);
}

// CHAR varying_opt | CHARACTER varying_opt | VARCHAR
bool character_string_type_8(P& p) {
  return zdParseAlt<character_string_type_9, character_string_type_10, zdParseToken<zdtkVARCHAR>>(p);
}

// CHAR varying_opt
bool character_string_type_9(P& p) {
  return zdParseSeq<zdParseToken<zdtkCHAR>, varying_opt>(p);
}

// CHARACTER varying_opt
bool character_string_type_10(P& p) {
  return zdParseSeq<zdParseToken<zdtkCHARACTER>, varying_opt>(p);
}

// NULLSTRING string_length_opt
bool character_string_type_11(P& p) {
  return zdParseSeq<zdParseToken<zdtkNULLSTRING>, string_length_opt>(p);
}

// [ character_set_clause ]
bool character_string_type_12(P& p) {
  return zdParseOpt<character_set_clause>(p);
}

// national_character_string_type ::= NTEXT large_object_length_opt | NATIONAL CHARACTER LARGE OBJECT large_object_length_opt | NCHAR LARGE OBJECT large_object_length_opt | NCLOB large_object_length_opt | ( NCHAR varying_opt | NVARCHAR | NATIONAL ( CHARACTER | CHAR ) varying_opt ) string_length_opt | NSINGLECHAR
bool national_character_string_type(P& p) {
  return zdParseAlt<national_character_string_type_1, national_character_string_type_2, national_character_string_type_3, national_character_string_type_4, national_character_string_type_5, zdParseToken<zdtkNSINGLECHAR>>(p);
}

// NTEXT large_object_length_opt
bool national_character_string_type_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkNTEXT>, large_object_length_opt>(p);
}

// NATIONAL CHARACTER LARGE OBJECT large_object_length_opt
bool national_character_string_type_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkNATIONAL>, zdParseToken<zdtkCHARACTER>, zdParseToken<zdtkLARGE>, zdParseToken<zdtkOBJECT>, large_object_length_opt>(p);
}

// NCHAR LARGE OBJECT large_object_length_opt
bool national_character_string_type_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkNCHAR>, zdParseToken<zdtkLARGE>, zdParseToken<zdtkOBJECT>, large_object_length_opt>(p);
}

// NCLOB large_object_length_opt
bool national_character_string_type_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkNCLOB>, large_object_length_opt>(p);
}

// ( NCHAR varying_opt | NVARCHAR | NATIONAL ( CHARACTER | CHAR ) varying_opt ) string_length_opt
bool national_character_string_type_5(P& p) {
  return zdParseSeq<national_character_string_type_6, string_length_opt>(p);
}

// NCHAR varying_opt | NVARCHAR | NATIONAL ( CHARACTER | CHAR ) varying_opt
bool national_character_string_type_6(P& p) {
  return zdParseAlt<national_character_string_type_7, zdParseToken<zdtkNVARCHAR>, national_character_string_type_8>(p);
}

// NCHAR varying_opt
bool national_character_string_type_7(P& p) {
  return zdParseSeq<zdParseToken<zdtkNCHAR>, varying_opt>(p);
}

// NATIONAL ( CHARACTER | CHAR ) varying_opt
bool national_character_string_type_8(P& p) {
  return zdParseSeq<zdParseToken<zdtkNATIONAL>, national_character_string_type_9, varying_opt>(p);
}

// CHARACTER | CHAR
bool national_character_string_type_9(P& p) {
  return zdParseAlt<zdParseToken<zdtkCHARACTER>, zdParseToken<zdtkCHAR>>(p);
}

// varying_opt ::= [ VARYING ]
bool varying_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkVARYING>>(p);
}

// length_spec ::= "(" <unsigned_integer_literal> ")"
bool length_spec(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, zdParseToken<zdtkUnsignedIntegerLiteral>, zdParseToken<zdtkRightParen>>(p);
}

// length_opt ::= [ length_spec ]
bool length_opt(P& p) {
  return zdParseOpt<length_spec>(p);
}

// string_length_opt ::= length_opt
bool string_length_opt(P& p) {
  return length_opt(p);
}

// float_precision_opt ::= length_opt
bool float_precision_opt(P& p) {
  return length_opt(p);
}

// bytearray_length ::= length_spec
bool bytearray_length(P& p) {
  return length_spec(p);
}

// large_object_length_opt ::= [ "(" <unsigned_integer_literal> ")" ]
bool large_object_length_opt(P& p) {
  return zdParseOpt<large_object_length_opt_1>(p);
}

// "(" <unsigned_integer_literal> ")"
bool large_object_length_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, zdParseToken<zdtkUnsignedIntegerLiteral>, zdParseToken<zdtkRightParen>>(p);
}

// precision_scale_opt ::= [ "(" <unsigned_integer_literal> [ "," <unsigned_integer_literal> ] ")" ]
bool precision_scale_opt(P& p) {
  return zdParseOpt<precision_scale_opt_1>(p);
}

// "(" <unsigned_integer_literal> [ "," <unsigned_integer_literal> ] ")"
bool precision_scale_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, zdParseToken<zdtkUnsignedIntegerLiteral>, precision_scale_opt_2, zdParseToken<zdtkRightParen>>(p);
}

// [ "," <unsigned_integer_literal> ]
bool precision_scale_opt_2(P& p) {
  return zdParseOpt<precision_scale_opt_3>(p);
}

// "," <unsigned_integer_literal>
bool precision_scale_opt_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkComma>, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// numeric_precision_opt ::= precision_scale_opt
bool numeric_precision_opt(P& p) {
  return precision_scale_opt(p);
}

// character_set_clause ::= CHARACTER SET <character_string_literal> | CODEPAGE <unsigned_integer_literal>
bool character_set_clause(P& p) {
  return zdParseAlt<character_set_clause_1, character_set_clause_2>(p);
}

// CHARACTER SET <character_string_literal>
bool character_set_clause_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkCHARACTER>, zdParseToken<zdtkSET>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// CODEPAGE <unsigned_integer_literal>
bool character_set_clause_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkCODEPAGE>, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// locale_clause ::= LOCALE <unsigned_integer_literal>
bool locale_clause(P& p) {
  return zdParseSeq<zdParseToken<zdtkLOCALE>, zdParseToken<zdtkUnsignedIntegerLiteral>>(p);
}

// collation_opt ::= [ ( COLLATE <character_string_literal> | locale_clause ) collation_options ]
bool collation_opt(P& p) {
  return zdParseOpt<collation_opt_1>(p);
}

// ( COLLATE <character_string_literal> | locale_clause ) collation_options
bool collation_opt_1(P& p) {
  return zdParseSeq<collation_opt_2, collation_options>(p);
}

// COLLATE <character_string_literal> | locale_clause
bool collation_opt_2(P& p) {
  return zdParseAlt<collation_opt_3, locale_clause>(p);
}

// COLLATE <character_string_literal>
bool collation_opt_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkCOLLATE>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// collation_options ::= { IGNORE ( KANA TYPE | NONSPACE | SYMBOLS | WIDTH ) } [ USE STRING SORT ]
bool collation_options(P& p) {
  return zdParseSeq<collation_options_1, collation_options_5>(p);
}

// { IGNORE ( KANA TYPE | NONSPACE | SYMBOLS | WIDTH ) }
bool collation_options_1(P& p) {
  return zdParseRep<collation_options_2>(p);
}

// IGNORE ( KANA TYPE | NONSPACE | SYMBOLS | WIDTH )
bool collation_options_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkIGNORE>, collation_options_3>(p);
}

// KANA TYPE | NONSPACE | SYMBOLS | WIDTH
bool collation_options_3(P& p) {
  return zdParseAlt<collation_options_4, zdParseToken<zdtkNONSPACE>, zdParseToken<zdtkSYMBOLS>, zdParseToken<zdtkWIDTH>>(p);
}

// KANA TYPE
bool collation_options_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkKANA>, zdParseToken<zdtkTYPE>>(p);
}

// [ USE STRING SORT ]
bool collation_options_5(P& p) {
  return zdParseOpt<collation_options_6>(p);
}

// USE STRING SORT
bool collation_options_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkUSE>, zdParseToken<zdtkSTRING>, zdParseToken<zdtkSORT>>(p);
}

// create_index ::= [ UNIQUE | PRIMARY ] INDEX name ON name qualified_name_tail "(" index_column { "," index_column } ")"
bool create_index(P& p) {
  return zdParseSeq<create_index_1, zdParseToken<zdtkINDEX>, name, zdParseToken<zdtkON>, name, qualified_name_tail, zdParseToken<zdtkLeftParen>, create_index_3, zdParseToken<zdtkRightParen>>(p);
}

// [ UNIQUE | PRIMARY ]
bool create_index_1(P& p) {
  return zdParseOpt<create_index_2>(p);
}

// UNIQUE | PRIMARY
bool create_index_2(P& p) {
  return zdParseAlt<zdParseToken<zdtkUNIQUE>, zdParseToken<zdtkPRIMARY>>(p);
}

// index_column { "," index_column }
bool create_index_3(P& p) {
  return zdParseList<index_column, zdParseToken<zdtkComma>>(p);
}

// index_column ::= column_name ordering_options
bool index_column(P& p) {
  return zdParseSeq<column_name, ordering_options>(p);
}

// create_view ::= VIEW name qualified_name_tail column_list_opt description_opt AS query_expression
bool create_view(P& p) {
  return zdParseSeq<zdParseToken<zdtkVIEW>, name, qualified_name_tail, column_list_opt, description_opt, zdParseToken<zdtkAS>, query_expression>(p);
}

// create_alias ::= ALIAS name FROM alias_path
bool create_alias(P& p) {
  return zdParseSeq<zdParseToken<zdtkALIAS>, name, zdParseToken<zdtkFROM>, alias_path>(p);
}

// alias_path ::= <character_string_literal> [ ENFORCE ] | MEMORY
bool alias_path(P& p) {
  return zdParseAlt<alias_path_1, zdParseToken<zdtkMEMORY>>(p);
}

// <character_string_literal> [ ENFORCE ]
bool alias_path_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkCharacterStringLiteral>, alias_path_2>(p);
}

// [ ENFORCE ]
bool alias_path_2(P& p) {
  return zdParseOpt<zdParseToken<zdtkENFORCE>>(p);
}

// alter_alias ::= ALIAS name SET ( PATH TO alias_path | NAME TO name )
bool alter_alias(P& p) {
  return zdParseSeq<zdParseToken<zdtkALIAS>, name, zdParseToken<zdtkSET>, alter_alias_1>(p);
}

// PATH TO alias_path | NAME TO name
bool alter_alias_1(P& p) {
  return zdParseAlt<alter_alias_2, alter_alias_3>(p);
}

// PATH TO alias_path
bool alter_alias_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkPATH>, zdParseToken<zdtkTO>, alias_path>(p);
}

// NAME TO name
bool alter_alias_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkNAME>, zdParseToken<zdtkTO>, name>(p);
}

// use_statement ::= USE ( name | DEFAULT_ALIAS )
bool use_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkUSE>, use_statement_1>(p);
}

// name | DEFAULT_ALIAS
bool use_statement_1(P& p) {
  return zdParseAlt<name, zdParseToken<zdtkDEFAULT_ALIAS>>(p);
}

// create_assembly ::= [ SCRIPT | NET ] ASSEMBLY name [ AUTHORIZATION name ] FROM <character_string_literal>
bool create_assembly(P& p) {
  return zdParseSeq<create_assembly_1, zdParseToken<zdtkASSEMBLY>, name, create_assembly_3, zdParseToken<zdtkFROM>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// [ SCRIPT | NET ]
bool create_assembly_1(P& p) {
  return zdParseOpt<create_assembly_2>(p);
}

// SCRIPT | NET
bool create_assembly_2(P& p) {
  return zdParseAlt<zdParseToken<zdtkSCRIPT>, zdParseToken<zdtkNET>>(p);
}

// [ AUTHORIZATION name ]
bool create_assembly_3(P& p) {
  return zdParseOpt<create_assembly_4>(p);
}

// AUTHORIZATION name
bool create_assembly_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkAUTHORIZATION>, name>(p);
}

// alter_statement ::= ALTER ( alter_table | alter_alias | alter_system_password )
bool alter_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkALTER>, alter_statement_1>(p);
}

// alter_table | alter_alias | alter_system_password
bool alter_statement_1(P& p) {
  return zdParseAlt<alter_table, alter_alias, alter_system_password>(p);
}

// alter_table ::= TABLE name qualified_name_tail ( ADD ( column_keyword_opt column_definition | table_constraint ) | ALTER column_keyword_opt column_name ( SET DEFAULT default_value | DROP ( DEFAULT | CONSTRAINT NOT NULL ) | ADD CONSTRAINT NOT NULL | set_description_clause | CAST as_opt data_type ignore_or_restrict with_bestfit_opt | rename_clause ) | DROP ( [ COLUMN if_exists_opt ] column_name restrict_opt | CONSTRAINT if_exists_opt name restrict_opt ) | set_description_clause | rename_clause )
bool alter_table(P& p) {
  return zdParseSeq<zdParseToken<zdtkTABLE>, name, qualified_name_tail, alter_table_1>(p);
}

// ADD ( column_keyword_opt column_definition | table_constraint ) | ALTER column_keyword_opt column_name ( SET DEFAULT default_value | DROP ( DEFAULT | CONSTRAINT NOT NULL ) | ADD CONSTRAINT NOT NULL | set_description_clause | CAST as_opt data_type ignore_or_restrict with_bestfit_opt | rename_clause ) | DROP ( [ COLUMN if_exists_opt ] column_name restrict_opt | CONSTRAINT if_exists_opt name restrict_opt ) | set_description_clause | rename_clause
bool alter_table_1(P& p) {
  return zdParseAlt<alter_table_2, alter_table_5, alter_table_13, set_description_clause, rename_clause>(p);
}

// ADD ( column_keyword_opt column_definition | table_constraint )
bool alter_table_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkADD>, alter_table_3>(p);
}

// column_keyword_opt column_definition | table_constraint
bool alter_table_3(P& p) {
  return zdParseAlt<alter_table_4, table_constraint>(p);
}

// column_keyword_opt column_definition
bool alter_table_4(P& p) {
  return zdParseSeq<column_keyword_opt, column_definition>(p);
}

// ALTER column_keyword_opt column_name ( SET DEFAULT default_value | DROP ( DEFAULT | CONSTRAINT NOT NULL ) | ADD CONSTRAINT NOT NULL | set_description_clause | CAST as_opt data_type ignore_or_restrict with_bestfit_opt | rename_clause )
bool alter_table_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkALTER>, column_keyword_opt, column_name, alter_table_6>(p);
}

// SET DEFAULT default_value | DROP ( DEFAULT | CONSTRAINT NOT NULL ) | ADD CONSTRAINT NOT NULL | set_description_clause | CAST as_opt data_type ignore_or_restrict with_bestfit_opt | rename_clause
bool alter_table_6(P& p) {
  return zdParseAlt<alter_table_7, alter_table_8, alter_table_11, set_description_clause, alter_table_12, rename_clause>(p);
}

// SET DEFAULT default_value
bool alter_table_7(P& p) {
  return zdParseSeq<zdParseToken<zdtkSET>, zdParseToken<zdtkDEFAULT>, default_value>(p);
}

// DROP ( DEFAULT | CONSTRAINT NOT NULL )
bool alter_table_8(P& p) {
  return zdParseSeq<zdParseToken<zdtkDROP>, alter_table_9>(p);
}

// DEFAULT | CONSTRAINT NOT NULL
bool alter_table_9(P& p) {
  return zdParseAlt<zdParseToken<zdtkDEFAULT>, alter_table_10>(p);
}

// CONSTRAINT NOT NULL
bool alter_table_10(P& p) {
  return zdParseSeq<zdParseToken<zdtkCONSTRAINT>, zdParseToken<zdtkNOT>, zdParseToken<zdtkNULL>>(p);
}

// ADD CONSTRAINT NOT NULL
bool alter_table_11(P& p) {
  return zdParseSeq<zdParseToken<zdtkADD>, zdParseToken<zdtkCONSTRAINT>, zdParseToken<zdtkNOT>, zdParseToken<zdtkNULL>>(p);
}

// CAST as_opt data_type ignore_or_restrict with_bestfit_opt
bool alter_table_12(P& p) {
  return zdParseSeq<zdParseToken<zdtkCAST>, as_opt, data_type, ignore_or_restrict, with_bestfit_opt>(p);
}

// DROP ( [ COLUMN if_exists_opt ] column_name restrict_opt | CONSTRAINT if_exists_opt name restrict_opt )
bool alter_table_13(P& p) {
  return zdParseSeq<zdParseToken<zdtkDROP>, alter_table_14>(p);
}

// [ COLUMN if_exists_opt ] column_name restrict_opt | CONSTRAINT if_exists_opt name restrict_opt
bool alter_table_14(P& p) {
  return zdParseAlt<alter_table_15, alter_table_18>(p);
}

// [ COLUMN if_exists_opt ] column_name restrict_opt
bool alter_table_15(P& p) {
  return zdParseSeq<alter_table_16, column_name, restrict_opt>(p);
}

// [ COLUMN if_exists_opt ]
bool alter_table_16(P& p) {
  return zdParseOpt<alter_table_17>(p);
}

// COLUMN if_exists_opt
bool alter_table_17(P& p) {
  return zdParseSeq<zdParseToken<zdtkCOLUMN>, if_exists_opt>(p);
}

// CONSTRAINT if_exists_opt name restrict_opt
bool alter_table_18(P& p) {
  return zdParseSeq<zdParseToken<zdtkCONSTRAINT>, if_exists_opt, name, restrict_opt>(p);
}

// column_keyword_opt ::= [ COLUMN ]
bool column_keyword_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkCOLUMN>>(p);
}

// set_description_clause ::= SET DESCRIPTION <character_string_literal>
bool set_description_clause(P& p) {
  return zdParseSeq<zdParseToken<zdtkSET>, zdParseToken<zdtkDESCRIPTION>, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// rename_clause ::= RENAME [ TO ] name ignore_or_restrict
bool rename_clause(P& p) {
  return zdParseSeq<zdParseToken<zdtkRENAME>, rename_clause_1, name, ignore_or_restrict>(p);
}

// [ TO ]
bool rename_clause_1(P& p) {
  return zdParseOpt<zdParseToken<zdtkTO>>(p);
}

// ignore_or_restrict ::= IGNORE | RESTRICT
bool ignore_or_restrict(P& p) {
  return zdParseAlt<zdParseToken<zdtkIGNORE>, zdParseToken<zdtkRESTRICT>>(p);
}

// with_bestfit_opt ::= [ WITH BESTFIT ]
bool with_bestfit_opt(P& p) {
  return zdParseOpt<with_bestfit_opt_1>(p);
}

// WITH BESTFIT
bool with_bestfit_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkWITH>, zdParseToken<zdtkBESTFIT>>(p);
}

// alter_system_password ::= SYSTEMPASSWORD TO <character_string_literal> [ ENCRYPTION engine_opt <character_string_literal> ]
bool alter_system_password(P& p) {
  return zdParseSeq<zdParseToken<zdtkSYSTEMPASSWORD>, zdParseToken<zdtkTO>, zdParseToken<zdtkCharacterStringLiteral>, alter_system_password_1>(p);
}

// [ ENCRYPTION engine_opt <character_string_literal> ]
bool alter_system_password_1(P& p) {
  return zdParseOpt<alter_system_password_2>(p);
}

// ENCRYPTION engine_opt <character_string_literal>
bool alter_system_password_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkENCRYPTION>, engine_opt, zdParseToken<zdtkCharacterStringLiteral>>(p);
}

// drop_statement ::= DROP ( TABLE if_exists_opt name qualified_name_tail restrict_opt | INDEX if_exists_opt name "." name qualified_name_tail | drop_routine | TRIGGER if_exists_opt name qualified_name_tail | VIEW if_exists_opt name qualified_name_tail restrict_opt | ASSEMBLY if_exists_opt name | ALIAS if_exists_opt name )
bool drop_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkDROP>, drop_statement_1>(p);
}

// TABLE if_exists_opt name qualified_name_tail restrict_opt | INDEX if_exists_opt name "." name qualified_name_tail | drop_routine | TRIGGER if_exists_opt name qualified_name_tail | VIEW if_exists_opt name qualified_name_tail restrict_opt | ASSEMBLY if_exists_opt name | ALIAS if_exists_opt name
bool drop_statement_1(P& p) {
  return zdParseAlt<drop_statement_2, drop_statement_3, drop_routine, drop_statement_4, drop_statement_5, drop_statement_6, drop_statement_7>(p);
}

// TABLE if_exists_opt name qualified_name_tail restrict_opt
bool drop_statement_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkTABLE>, if_exists_opt, name, qualified_name_tail, restrict_opt>(p);
}

// INDEX if_exists_opt name "." name qualified_name_tail
bool drop_statement_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkINDEX>, if_exists_opt, name, zdParseToken<zdtkDot>, name, qualified_name_tail>(p);
}

// TRIGGER if_exists_opt name qualified_name_tail
bool drop_statement_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkTRIGGER>, if_exists_opt, name, qualified_name_tail>(p);
}

// VIEW if_exists_opt name qualified_name_tail restrict_opt
bool drop_statement_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkVIEW>, if_exists_opt, name, qualified_name_tail, restrict_opt>(p);
}

// ASSEMBLY if_exists_opt name
bool drop_statement_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkASSEMBLY>, if_exists_opt, name>(p);
}

// ALIAS if_exists_opt name
bool drop_statement_7(P& p) {
  return zdParseSeq<zdParseToken<zdtkALIAS>, if_exists_opt, name>(p);
}

// drop_routine ::= ( ROUTINE | PROCEDURE | FUNCTION ) if_exists_opt name qualified_name_tail [ RESTRICT ] [ NORESTRICT ]
bool drop_routine(P& p) {
  return zdParseSeq<drop_routine_1, if_exists_opt, name, qualified_name_tail, drop_routine_2, drop_routine_3>(p);
}

// ROUTINE | PROCEDURE | FUNCTION
bool drop_routine_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkROUTINE>, zdParseToken<zdtkPROCEDURE>, zdParseToken<zdtkFUNCTION>>(p);
}

// [ RESTRICT ]
bool drop_routine_2(P& p) {
  return zdParseOpt<zdParseToken<zdtkRESTRICT>>(p);
}

// [ NORESTRICT ]
bool drop_routine_3(P& p) {
  return zdParseOpt<zdParseToken<zdtkNORESTRICT>>(p);
}

// set_passwords_statement ::= SET PASSWORDS [ [ ADD | REMOVE ] password_list ]
bool set_passwords_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkSET>, zdParseToken<zdtkPASSWORDS>, set_passwords_statement_1>(p);
}

// [ [ ADD | REMOVE ] password_list ]
bool set_passwords_statement_1(P& p) {
  return zdParseOpt<set_passwords_statement_2>(p);
}

// [ ADD | REMOVE ] password_list
bool set_passwords_statement_2(P& p) {
  return zdParseSeq<set_passwords_statement_3, password_list>(p);
}

// [ ADD | REMOVE ]
bool set_passwords_statement_3(P& p) {
  return zdParseOpt<set_passwords_statement_4>(p);
}

// ADD | REMOVE
bool set_passwords_statement_4(P& p) {
  return zdParseAlt<zdParseToken<zdtkADD>, zdParseToken<zdtkREMOVE>>(p);
}

// password_list ::= <character_string_literal> { "," <character_string_literal> }
bool password_list(P& p) {
  return zdParseList<zdParseToken<zdtkCharacterStringLiteral>, zdParseToken<zdtkComma>>(p);
}

// insert_statement ::= INSERT INTO name qualified_name_tail ( DEFAULT VALUES | column_list_opt ( values_clause | query_expression ) )
bool insert_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkINSERT>, zdParseToken<zdtkINTO>, name, qualified_name_tail, insert_statement_1>(p);
}

// DEFAULT VALUES | column_list_opt ( values_clause | query_expression )
bool insert_statement_1(P& p) {
  return zdParseAlt<insert_statement_2, insert_statement_3>(p);
}

// DEFAULT VALUES
bool insert_statement_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkDEFAULT>, zdParseToken<zdtkVALUES>>(p);
}

// column_list_opt ( values_clause | query_expression )
bool insert_statement_3(P& p) {
  return zdParseSeq<column_list_opt, insert_statement_4>(p);
}

// values_clause | query_expression
bool insert_statement_4(P& p) {
  return zdParseAlt<values_clause, query_expression>(p);
}

// values_clause ::= VALUES ( "(" insert_value_list ")" ) { "," ( "(" insert_value_list ")" ) }
bool values_clause(P& p) {
  return zdParseSeq<zdParseToken<zdtkVALUES>, values_clause_1>(p);
}

// ( "(" insert_value_list ")" ) { "," ( "(" insert_value_list ")" ) }
bool values_clause_1(P& p) {
  return zdParseList<values_clause_2, zdParseToken<zdtkComma>>(p);
}

// "(" insert_value_list ")"
bool values_clause_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, insert_value_list, zdParseToken<zdtkRightParen>>(p);
}

// insert_value_list ::= insert_value { "," insert_value }
bool insert_value_list(P& p) {
  return zdParseList<insert_value, zdParseToken<zdtkComma>>(p);
}

// insert_value ::= DEFAULT | NULL | value_expression
bool insert_value(P& p) {
  return zdParseAlt<zdParseToken<zdtkDEFAULT>, zdParseToken<zdtkNULL>, value_expression>(p);
}

// update_statement ::= UPDATE table_reference SET update_list where_clause_opt
bool update_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkUPDATE>, table_reference, zdParseToken<zdtkSET>, update_list, where_clause_opt>(p);
}

// update_list ::= update_item { "," update_item }
bool update_list(P& p) {
  return zdParseList<update_item, zdParseToken<zdtkComma>>(p);
}

// update_item ::= name qualified_name_tail "=" ( NULL | value_expression | DEFAULT )
bool update_item(P& p) {
  return zdParseSeq<name, qualified_name_tail, zdParseToken<zdtkEqual>, update_item_1>(p);
}

// NULL | value_expression | DEFAULT
bool update_item_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkNULL>, value_expression, zdParseToken<zdtkDEFAULT>>(p);
}

// delete_statement ::= DELETE FROM table_reference where_clause_opt
bool delete_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkDELETE>, zdParseToken<zdtkFROM>, table_reference, where_clause_opt>(p);
}

// where_clause_opt ::= [ WHERE search_condition ]
bool where_clause_opt(P& p) {
  return zdParseOpt<where_clause_opt_1>(p);
}

// WHERE search_condition
bool where_clause_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkWHERE>, search_condition>(p);
}

// assert_table_statement ::= ASSERT TABLE name "=" TABLE name [ IGNORE ORDER ]
bool assert_table_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkASSERT>, zdParseToken<zdtkTABLE>, name, zdParseToken<zdtkEqual>, zdParseToken<zdtkTABLE>, name, assert_table_statement_1>(p);
}

// [ IGNORE ORDER ]
bool assert_table_statement_1(P& p) {
  return zdParseOpt<assert_table_statement_2>(p);
}

// IGNORE ORDER
bool assert_table_statement_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkIGNORE>, zdParseToken<zdtkORDER>>(p);
}

// start_transaction_statement ::= START TRANSACTION [ SERIALIZABLE | SNAPSHOT ]
bool start_transaction_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkSTART>, zdParseToken<zdtkTRANSACTION>, start_transaction_statement_1>(p);
}

// [ SERIALIZABLE | SNAPSHOT ]
bool start_transaction_statement_1(P& p) {
  return zdParseOpt<start_transaction_statement_2>(p);
}

// SERIALIZABLE | SNAPSHOT
bool start_transaction_statement_2(P& p) {
  return zdParseAlt<zdParseToken<zdtkSERIALIZABLE>, zdParseToken<zdtkSNAPSHOT>>(p);
}

// commit_statement ::= COMMIT work_opt
bool commit_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkCOMMIT>, work_opt>(p);
}

// rollback_statement ::= ROLLBACK work_opt
bool rollback_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkROLLBACK>, work_opt>(p);
}

// work_opt ::= [ WORK ]
bool work_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkWORK>>(p);
}

// create_function ::= FUNCTION name qualified_name_tail "(" [ [ ( name as_opt data_type ) { "," ( name as_opt data_type ) } ] ] ")" RETURNS ( data_type | TABLE ) routine_characteristics description_opt as_opt ( compound_statement | RETURN ( function_return_query | search_condition ) | EXTERNAL external_name_opt )
bool create_function(P& p) {
  return zdParseSeq<zdParseToken<zdtkFUNCTION>, name, qualified_name_tail, zdParseToken<zdtkLeftParen>, create_function_1, zdParseToken<zdtkRightParen>, zdParseToken<zdtkRETURNS>, create_function_4, routine_characteristics, description_opt, as_opt, create_function_5>(p);
}

// [ [ ( name as_opt data_type ) { "," ( name as_opt data_type ) } ] ]
bool create_function_1(P& p) {
  return zdParseOpt<create_function_2>(p);
}

// [ ( name as_opt data_type ) { "," ( name as_opt data_type ) } ]
bool create_function_2(P& p) {
  return zdParseList<create_function_3, zdParseToken<zdtkComma>, true>(p);
}

// name as_opt data_type
bool create_function_3(P& p) {
  return zdParseSeq<name, as_opt, data_type>(p);
}

// data_type | TABLE
bool create_function_4(P& p) {
  return zdParseAlt<data_type, zdParseToken<zdtkTABLE>>(p);
}

// compound_statement | RETURN ( function_return_query | search_condition ) | EXTERNAL external_name_opt
bool create_function_5(P& p) {
  return zdParseAlt<compound_statement, create_function_6, create_function_8>(p);
}

// RETURN ( function_return_query | search_condition )
bool create_function_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkRETURN>, create_function_7>(p);
}

// function_return_query | search_condition
bool create_function_7(P& p) {
  return zdParseAlt<function_return_query, search_condition>(p);
}

// EXTERNAL external_name_opt
bool create_function_8(P& p) {
  return zdParseSeq<zdParseToken<zdtkEXTERNAL>, external_name_opt>(p);
}

// function_return_query ::= "(" function_return_query ")" | select_query
bool function_return_query(P& p) {
  return zdParseAlt<function_return_query_1, select_query>(p);
}

// "(" function_return_query ")"
bool function_return_query_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, function_return_query, zdParseToken<zdtkRightParen>>(p);
}

// create_procedure ::= PROCEDURE name qualified_name_tail "(" [ ( parameter_mode_opt name data_type ) { "," ( parameter_mode_opt name data_type ) } ] ")" routine_characteristics description_opt as_opt ( routine_body | EXTERNAL external_name_opt )
bool create_procedure(P& p) {
  return zdParseSeq<zdParseToken<zdtkPROCEDURE>, name, qualified_name_tail, zdParseToken<zdtkLeftParen>, create_procedure_1, zdParseToken<zdtkRightParen>, routine_characteristics, description_opt, as_opt, create_procedure_3>(p);
}

// [ ( parameter_mode_opt name data_type ) { "," ( parameter_mode_opt name data_type ) } ]
bool create_procedure_1(P& p) {
  return zdParseList<create_procedure_2, zdParseToken<zdtkComma>, true>(p);
}

// parameter_mode_opt name data_type
bool create_procedure_2(P& p) {
  return zdParseSeq<parameter_mode_opt, name, data_type>(p);
}

// routine_body | EXTERNAL external_name_opt
bool create_procedure_3(P& p) {
  return zdParseAlt<routine_body, create_procedure_4>(p);
}

// EXTERNAL external_name_opt
bool create_procedure_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkEXTERNAL>, external_name_opt>(p);
}

// parameter_mode_opt ::= [ IN | OUT | INOUT ]
bool parameter_mode_opt(P& p) {
  return zdParseOpt<parameter_mode_opt_1>(p);
}

// IN | OUT | INOUT
bool parameter_mode_opt_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkIN>, zdParseToken<zdtkOUT>, zdParseToken<zdtkINOUT>>(p);
}

// routine_characteristics ::= { language_clause | deterministic_clause | ( NO SQL | CONTAINS SQL | READS SQL DATA | MODIFIES SQL DATA ) | null_call_clause }
bool routine_characteristics(P& p) {
  return zdParseRep<routine_characteristics_1>(p);
}

// language_clause | deterministic_clause | NO SQL | CONTAINS SQL | READS SQL DATA | MODIFIES SQL DATA | null_call_clause
bool routine_characteristics_1(P& p) {
  return zdParseAlt<language_clause, deterministic_clause, routine_characteristics_2, null_call_clause>(p);
}

// NO SQL | CONTAINS SQL | READS SQL DATA | MODIFIES SQL DATA
bool routine_characteristics_2(P& p) {
  return zdParseAlt<routine_characteristics_3, routine_characteristics_4, routine_characteristics_5, routine_characteristics_6>(p);
}

// NO SQL
bool routine_characteristics_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkNO>, zdParseToken<zdtkSQL>>(p);
}

// CONTAINS SQL
bool routine_characteristics_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkCONTAINS>, zdParseToken<zdtkSQL>>(p);
}

// READS SQL DATA
bool routine_characteristics_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkREADS>, zdParseToken<zdtkSQL>, zdParseToken<zdtkDATA>>(p);
}

// MODIFIES SQL DATA
bool routine_characteristics_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkMODIFIES>, zdParseToken<zdtkSQL>, zdParseToken<zdtkDATA>>(p);
}

// language_clause ::= LANGUAGE ( SQL | CLR )
bool language_clause(P& p) {
  return zdParseSeq<zdParseToken<zdtkLANGUAGE>, language_clause_1>(p);
}

// SQL | CLR
bool language_clause_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkSQL>, zdParseToken<zdtkCLR>>(p);
}

// deterministic_clause ::= not_opt DETERMINISTIC
bool deterministic_clause(P& p) {
  return zdParseSeq<not_opt, zdParseToken<zdtkDETERMINISTIC>>(p);
}

// null_call_clause ::= RETURNS NULL ON NULL INPUT | CALLED ON NULL INPUT
bool null_call_clause(P& p) {
  return zdParseAlt<null_call_clause_1, null_call_clause_2>(p);
}

// RETURNS NULL ON NULL INPUT
bool null_call_clause_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkRETURNS>, zdParseToken<zdtkNULL>, zdParseToken<zdtkON>, zdParseToken<zdtkNULL>, zdParseToken<zdtkINPUT>>(p);
}

// CALLED ON NULL INPUT
bool null_call_clause_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkCALLED>, zdParseToken<zdtkON>, zdParseToken<zdtkNULL>, zdParseToken<zdtkINPUT>>(p);
}

// external_name_opt ::= [ NAME name [ "." name [ "." name ] ] ]
bool external_name_opt(P& p) {
  return zdParseOpt<external_name_opt_1>(p);
}

// NAME name [ "." name [ "." name ] ]
bool external_name_opt_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkNAME>, name, external_name_opt_2>(p);
}

// [ "." name [ "." name ] ]
bool external_name_opt_2(P& p) {
  return zdParseOpt<external_name_opt_3>(p);
}

// "." name [ "." name ]
bool external_name_opt_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkDot>, name, external_name_opt_4>(p);
}

// [ "." name ]
bool external_name_opt_4(P& p) {
  return zdParseOpt<external_name_opt_5>(p);
}

// "." name
bool external_name_opt_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkDot>, name>(p);
}

// create_trigger ::= TRIGGER name qualified_name_tail ( BEFORE | AFTER ) ( INSERT | UPDATE [ OF name_list ] | DELETE ) { "," ( INSERT | UPDATE [ OF name_list ] | DELETE ) } ON name [ REFERENCING { OLD row_opt as_opt name | NEW row_opt as_opt name }+ ] description_opt as_opt [ FOR EACH ROW ] [ WHEN "(" search_condition ")" ] routine_body
bool create_trigger(P& p) {
  return zdParseSeq<zdParseToken<zdtkTRIGGER>, name, qualified_name_tail, create_trigger_1, create_trigger_2, zdParseToken<zdtkON>, name, create_trigger_7, description_opt, as_opt, create_trigger_13, create_trigger_15, routine_body>(p);
}

// BEFORE | AFTER
bool create_trigger_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkBEFORE>, zdParseToken<zdtkAFTER>>(p);
}

// ( INSERT | UPDATE [ OF name_list ] | DELETE ) { "," ( INSERT | UPDATE [ OF name_list ] | DELETE ) }
bool create_trigger_2(P& p) {
  return zdParseList<create_trigger_3, zdParseToken<zdtkComma>>(p);
}

// INSERT | UPDATE [ OF name_list ] | DELETE
bool create_trigger_3(P& p) {
  return zdParseAlt<zdParseToken<zdtkINSERT>, create_trigger_4, zdParseToken<zdtkDELETE>>(p);
}

// UPDATE [ OF name_list ]
bool create_trigger_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkUPDATE>, create_trigger_5>(p);
}

// [ OF name_list ]
bool create_trigger_5(P& p) {
  return zdParseOpt<create_trigger_6>(p);
}

// OF name_list
bool create_trigger_6(P& p) {
  return zdParseSeq<zdParseToken<zdtkOF>, name_list>(p);
}

// [ REFERENCING { OLD row_opt as_opt name | NEW row_opt as_opt name }+ ]
bool create_trigger_7(P& p) {
  return zdParseOpt<create_trigger_8>(p);
}

// REFERENCING { OLD row_opt as_opt name | NEW row_opt as_opt name }+
bool create_trigger_8(P& p) {
  return zdParseSeq<zdParseToken<zdtkREFERENCING>, create_trigger_9>(p);
}

// { OLD row_opt as_opt name | NEW row_opt as_opt name }+
bool create_trigger_9(P& p) {
  return zdParseRep<create_trigger_10, 1>(p);
}

// OLD row_opt as_opt name | NEW row_opt as_opt name
bool create_trigger_10(P& p) {
  return zdParseAlt<create_trigger_11, create_trigger_12>(p);
}

// OLD row_opt as_opt name
bool create_trigger_11(P& p) {
  return zdParseSeq<zdParseToken<zdtkOLD>, row_opt, as_opt, name>(p);
}

// NEW row_opt as_opt name
bool create_trigger_12(P& p) {
  return zdParseSeq<zdParseToken<zdtkNEW>, row_opt, as_opt, name>(p);
}

// [ FOR EACH ROW ]
bool create_trigger_13(P& p) {
  return zdParseOpt<create_trigger_14>(p);
}

// FOR EACH ROW
bool create_trigger_14(P& p) {
  return zdParseSeq<zdParseToken<zdtkFOR>, zdParseToken<zdtkEACH>, zdParseToken<zdtkROW>>(p);
}

// [ WHEN "(" search_condition ")" ]
bool create_trigger_15(P& p) {
  return zdParseOpt<create_trigger_16>(p);
}

// WHEN "(" search_condition ")"
bool create_trigger_16(P& p) {
  return zdParseSeq<zdParseToken<zdtkWHEN>, zdParseToken<zdtkLeftParen>, search_condition, zdParseToken<zdtkRightParen>>(p);
}

// row_opt ::= [ ROW ]
bool row_opt(P& p) {
  return zdParseOpt<zdParseToken<zdtkROW>>(p);
}

// declare_statement ::= DECLARE variable_name_list ( data_type [ DEFAULT default_value ] | CURSOR FOR select_query )
bool declare_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkDECLARE>, variable_name_list, declare_statement_1>(p);
}

// data_type [ DEFAULT default_value ] | CURSOR FOR select_query
bool declare_statement_1(P& p) {
  return zdParseAlt<declare_statement_2, declare_statement_5>(p);
}

// data_type [ DEFAULT default_value ]
bool declare_statement_2(P& p) {
  return zdParseSeq<data_type, declare_statement_3>(p);
}

// [ DEFAULT default_value ]
bool declare_statement_3(P& p) {
  return zdParseOpt<declare_statement_4>(p);
}

// DEFAULT default_value
bool declare_statement_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkDEFAULT>, default_value>(p);
}

// CURSOR FOR select_query
bool declare_statement_5(P& p) {
  return zdParseSeq<zdParseToken<zdtkCURSOR>, zdParseToken<zdtkFOR>, select_query>(p);
}

// variable_name_list ::= identifier { "," identifier }
bool variable_name_list(P& p) {
  return zdParseList<identifier, zdParseToken<zdtkComma>>(p);
}

// set_statement ::= SET name qualified_name_tail "=" ( NULL | DEFAULT | search_condition )
bool set_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkSET>, name, qualified_name_tail, zdParseToken<zdtkEqual>, set_statement_1>(p);
}

// NULL | DEFAULT | search_condition
bool set_statement_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkNULL>, zdParseToken<zdtkDEFAULT>, search_condition>(p);
}

// if_statement ::= IF search_condition THEN statement_list { ELSEIF search_condition THEN statement_list } [ ELSE statement_list ] END IF
bool if_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkIF>, search_condition, zdParseToken<zdtkTHEN>, statement_list, if_statement_1, if_statement_3, zdParseToken<zdtkEND>, zdParseToken<zdtkIF>>(p);
}

// { ELSEIF search_condition THEN statement_list }
bool if_statement_1(P& p) {
  return zdParseRep<if_statement_2>(p);
}

// ELSEIF search_condition THEN statement_list
bool if_statement_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkELSEIF>, search_condition, zdParseToken<zdtkTHEN>, statement_list>(p);
}

// [ ELSE statement_list ]
bool if_statement_3(P& p) {
  return zdParseOpt<if_statement_4>(p);
}

// ELSE statement_list
bool if_statement_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkELSE>, statement_list>(p);
}

// while_statement ::= WHILE search_condition DO statement_list END WHILE
bool while_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkWHILE>, search_condition, zdParseToken<zdtkDO>, statement_list, zdParseToken<zdtkEND>, zdParseToken<zdtkWHILE>>(p);
}

// repeat_statement ::= REPEAT statement_list UNTIL search_condition END REPEAT
bool repeat_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkREPEAT>, statement_list, zdParseToken<zdtkUNTIL>, search_condition, zdParseToken<zdtkEND>, zdParseToken<zdtkREPEAT>>(p);
}

// leave_statement ::= LEAVE
bool leave_statement(P& p) {
  return p.Expect(zdtkLEAVE);
}

// iterate_statement ::= ITERATE
bool iterate_statement(P& p) {
  return p.Expect(zdtkITERATE);
}

// return_statement ::= RETURN [ search_condition | returned_table ]
bool return_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkRETURN>, return_statement_1>(p);
}

// [ search_condition | returned_table ]
bool return_statement_1(P& p) {
  return zdParseOpt<return_statement_2>(p);
}

// search_condition | returned_table
bool return_statement_2(P& p) {
  return zdParseAlt<search_condition, returned_table>(p);
}

// returned_table ::= "(" returned_table ")" | query_expression
bool returned_table(P& p) {
  return zdParseAlt<returned_table_1, query_expression>(p);
}

// "(" returned_table ")"
bool returned_table_1(P& p) {
  return zdParseSeq<zdParseToken<zdtkLeftParen>, returned_table, zdParseToken<zdtkRightParen>>(p);
}

// procedure_call_statement ::= CALL name qualified_name_tail "(" argument_list_opt ")"
bool procedure_call_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkCALL>, name, qualified_name_tail, zdParseToken<zdtkLeftParen>, argument_list_opt, zdParseToken<zdtkRightParen>>(p);
}

// logmessage_statement ::= LOGMESSAGE "(" argument_list_opt ")"
bool logmessage_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkLOGMESSAGE>, zdParseToken<zdtkLeftParen>, argument_list_opt, zdParseToken<zdtkRightParen>>(p);
}

// execute_immediate_statement ::= EXECUTE IMMEDIATE value_expression
bool execute_immediate_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkEXECUTE>, zdParseToken<zdtkIMMEDIATE>, value_expression>(p);
}

// open_statement ::= OPEN identifier
bool open_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkOPEN>, identifier>(p);
}

// close_statement ::= CLOSE identifier
bool close_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkCLOSE>, identifier>(p);
}

// fetch_statement ::= FETCH [ CURRENT | NEXT | PRIOR | FIRST | LAST | ABSOLUTE value_expression | RELATIVE value_expression ] FROM identifier INTO variable_name_list
bool fetch_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkFETCH>, fetch_statement_1, zdParseToken<zdtkFROM>, identifier, zdParseToken<zdtkINTO>, variable_name_list>(p);
}

// [ CURRENT | NEXT | PRIOR | FIRST | LAST | ABSOLUTE value_expression | RELATIVE value_expression ]
bool fetch_statement_1(P& p) {
  return zdParseOpt<fetch_statement_2>(p);
}

// CURRENT | NEXT | PRIOR | FIRST | LAST | ABSOLUTE value_expression | RELATIVE value_expression
bool fetch_statement_2(P& p) {
  return zdParseAlt<zdParseToken<zdtkCURRENT>, zdParseToken<zdtkNEXT>, zdParseToken<zdtkPRIOR>, zdParseToken<zdtkFIRST>, zdParseToken<zdtkLAST>, fetch_statement_3, fetch_statement_4>(p);
}

// ABSOLUTE value_expression
bool fetch_statement_3(P& p) {
  return zdParseSeq<zdParseToken<zdtkABSOLUTE>, value_expression>(p);
}

// RELATIVE value_expression
bool fetch_statement_4(P& p) {
  return zdParseSeq<zdParseToken<zdtkRELATIVE>, value_expression>(p);
}

// try_statement ::= TRY statement_list { CATCH search_condition [ statement_list ] }+ END
bool try_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkTRY>, statement_list, try_statement_1, zdParseToken<zdtkEND>>(p);
}

// { CATCH search_condition [ statement_list ] }+
bool try_statement_1(P& p) {
  return zdParseRep<try_statement_2, 1>(p);
}

// CATCH search_condition [ statement_list ]
bool try_statement_2(P& p) {
  return zdParseSeq<zdParseToken<zdtkCATCH>, search_condition, try_statement_3>(p);
}

// [ statement_list ]
bool try_statement_3(P& p) {
  return zdParseOpt<statement_list>(p);
}

// signal_statement ::= SIGNAL value_expression
bool signal_statement(P& p) {
  return zdParseSeq<zdParseToken<zdtkSIGNAL>, value_expression>(p);
}

// enable_disable_statement ::= ( ENABLE | DISABLE ) ( TRIGGER | PROCEDURE | FUNCTION ) ( ALL | name )
bool enable_disable_statement(P& p) {
  return zdParseSeq<enable_disable_statement_1, enable_disable_statement_2, enable_disable_statement_3>(p);
}

// ENABLE | DISABLE
bool enable_disable_statement_1(P& p) {
  return zdParseAlt<zdParseToken<zdtkENABLE>, zdParseToken<zdtkDISABLE>>(p);
}

// TRIGGER | PROCEDURE | FUNCTION
bool enable_disable_statement_2(P& p) {
  return zdParseAlt<zdParseToken<zdtkTRIGGER>, zdParseToken<zdtkPROCEDURE>, zdParseToken<zdtkFUNCTION>>(p);
}

// ALL | name
bool enable_disable_statement_3(P& p) {
  return zdParseAlt<zdParseToken<zdtkALL>, name>(p);
}

}  // namespace

bool zdSQLRecogniseScript(TBaseParser& aParser) { return sql_script(aParser); }
