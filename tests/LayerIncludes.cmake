# Each layer compiles with the include directories its target hands on; a header of a layer
# above it (or beside it) must not be found there. Every case is compiled on its own with the
# target's include flags; the allowed ones show those flags are complete. Several headers of
# one case are separated by commas.
set(vex_layer_cases
  # name                      target       header                    allowed
  "db_sees_no_config          vexdb        config/Log.h              no"
  "config_sees_no_schema      vexconfig    schema/AtualizaBanco.h    no"
  "config_sees_no_shell       vexconfig    app/shell/Principal.h     no"
  "schema_sees_no_export      vexschema    export/Exportacao.h       no"
  "export_sees_no_import      vexexport    import/Importacao.h       no"
  "export_sees_no_schema      vexexport    schema/AtualizaBanco.h    no"
  "import_sees_no_export      veximport    export/Exportacao.h       no"
  "import_sees_no_headless    veximport    app/headless/Headless.h   no"
  "shell_sees_no_headless     vexshell     app/headless/Headless.h   no"
  "export_sees_no_cycle       vexexport    ciclo/Ciclo.h             no"
  "import_sees_no_cycle       veximport    ciclo/Ciclo.h             no"
  "cycle_sees_no_headless     vexciclo     app/headless/Headless.h   no"
  "config_sees_db             vexconfig    db/Query.h                yes"
  "config_sees_no_engine      vexconfig    motor/Paralelo.h         no"
  "engine_sees_no_export      vexmotor     export/Exportacao.h       no"
  "engine_sees_no_import      vexmotor     import/Importacao.h       no"
  "engine_sees_no_schema      vexmotor     schema/AtualizaBanco.h    no"
  "engine_sees_config         vexmotor     config/Settings.h         yes"
  "export_sees_engine         vexexport    motor/Transferencia.h     yes"
  "export_sees_config         vexexport    export/MotorExportacao.h  yes"
  "import_sees_config         veximport    import/ImportaLinha.h     yes"
  "shell_sees_schema          vexshell     schema/AtualizaBanco.h    yes"
  "cycle_sees_both_runs       vexciclo     export/Exportacao.h,import/Importacao.h  yes"
  "headless_sees_all_below    vexheadless  app/headless/Headless.h,ciclo/Ciclo.h,export/Retencao.h,import/ImportaLinha.h  yes")

foreach(row IN LISTS vex_layer_cases)
  string(REGEX REPLACE " +" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 target)
  list(GET row 2 header)
  list(GET row 3 allowed)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/layering/${name}.cpp)
  string(REPLACE "," ";" headers "${header}")
  set(text "")
  foreach(h IN LISTS headers)
    string(APPEND text "#include \"${h}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${source} CONTENT "${text}")
  add_test(NAME layering.${name}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only
                   "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
                   ${source}
           COMMAND_EXPAND_LISTS)
  if(allowed STREQUAL "no")
    # Failing for any other reason (a bad flag, a broken header) does not count.
    string(REPLACE "." "\\." pattern "${header}: No such file or directory")
    set_tests_properties(layering.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
  endif()
endforeach()

# Inside the export, the table step calls its strategies and they call only what is below
# them: the row steps and the table descriptions. Each source here is compiled with an include
# root that holds only the export headers it may see, so an include of the table step (or of
# anything else above it) does not compile.
set(vex_export_below_step_cases
  # source                       export headers it may see
  "export/DescricaoTabela.cpp    DescricaoTabela.h"
  "export/PassosDeLinha.cpp      DescricaoTabela.h,PassosDeLinha.h"
  "export/CopiaEmConjunto.cpp    DescricaoTabela.h,PassosDeLinha.h,CopiaEmConjunto.h"
  "export/CopiaEmLotes.cpp       DescricaoTabela.h,PassosDeLinha.h,CopiaEmLotes.h"
  "export/LoteIncremental.cpp    DescricaoTabela.h,PassosDeLinha.h,LoteIncremental.h,LeituraCompartilhada.h"
  "export/CargasParalelas.cpp    DescricaoTabela.h,CargasParalelas.h")

foreach(row IN LISTS vex_export_below_step_cases)
  string(REGEX REPLACE " +" ";" row "${row}")
  list(GET row 0 source)
  list(GET row 1 visible)
  get_filename_component(name ${source} NAME_WE)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/layering/export_${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/export)
  string(REPLACE "," ";" visible "${visible}")
  foreach(h IN LISTS visible)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/export/${h} ${root}/export/${h} SYMBOLIC)
  endforeach()
  add_test(NAME layering.export_${name}_below_step
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${root}
                   "-I$<JOIN:$<TARGET_PROPERTY:vexmotor,INCLUDE_DIRECTORIES>,;-I>"
                   ${PROJECT_SOURCE_DIR}/${source}
           COMMAND_EXPAND_LISTS)
endforeach()
