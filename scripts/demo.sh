#!/usr/bin/env bash
# The end-to-end demo: builds the tool, runs a PostgreSQL 15 cluster of its own in .demo/pg with
# a generated store (a central back-office database "valdrino" and two offline PDV databases
# "pdv01" and "pdv02"), writes .demo/arquivo.ini for it, runs one synchronisation cycle
# (import, then export) and prints what moved. Run it again for another cycle on the same data
# (with a few new sales on the PDVs and a central price change in between).
#
#   scripts/demo.sh [--scale N]   build, start or reuse the demo cluster, run one cycle
#   scripts/demo.sh --window      the same data in the main window (no cycle is forced)
#   scripts/demo.sh --stop        stop the demo cluster
#   scripts/demo.sh --reset       generate the store again from scratch, then run a cycle
#
# --scale N multiplies the store: 500 products (1000 barcodes), 50 clients and 20 sales per PDV
# for each unit (default 1; --scale 200 gives 100,000 products and 200,000 barcodes).
# --no-build skips the build (uses build/ValdrinoExportadorPDV as it is).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
demo=$root/.demo
pgdir=$demo/pg
data=$pgdir/data
sqldir=$root/scripts/demo
exe=$root/build/ValdrinoExportadorPDV
pgbin=/usr/lib/postgresql/15/bin
setuplog=$demo/setup.log

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"; }

mode=cycle
scale=
build=1
reset=0
while (($#)); do
  case "$1" in
    --scale)
      [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || { echo "--scale needs a positive whole number" >&2; exit 2; }
      scale=$2; shift ;;
    --scale=*)
      scale=${1#--scale=}
      [[ "$scale" =~ ^[1-9][0-9]*$ ]] || { echo "--scale needs a positive whole number" >&2; exit 2; } ;;
    --window) mode=window ;;
    --stop) mode=stop ;;
    --reset) reset=1 ;;
    --no-build) build=0 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

mkdir -p "$demo"
: >"$setuplog"

# A quiet step shows its output only when it fails; every step says what it does.
quiet() { "$@" >>"$setuplog" 2>&1 || { echo "failed: $*" >&2; tail -n 40 "$setuplog" >&2; exit 1; }; }
source scripts/packages.sh
source scripts/steps.sh

# The server refuses to run as root: as root, every server command runs as "postgres".
as_pg() {
  if [[ $(id -u) -eq 0 ]]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

running() { [[ -f "$data/PG_VERSION" ]] && as_pg "$pgbin/pg_ctl" -D "$data" status >/dev/null 2>&1; }

if [[ $mode == stop ]]; then
  if running; then
    quiet as_pg "$pgbin/pg_ctl" -D "$data" -m fast -w -s stop
    echo "Demo cluster stopped ($data)."
  else
    echo "Demo cluster is not running."
  fi
  exit 0
fi

# 1. Packages and build --------------------------------------------------------------------------

step "checking the Debian packages the build and the demo need"
install_missing_packages

if ((build)); then
  step "configuring build/"
  configure_build
  step "building build/ValdrinoExportadorPDV"
  build_with_progress "$demo/build.log" ValdrinoExportadorPDV
fi
[[ -x "$exe" ]] || { echo "$exe is missing: build it first" >&2; exit 1; }

# 2. The demo cluster ----------------------------------------------------------------------------

port_in_use() { timeout 1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }
free_port() {
  local p
  for _ in $(seq 200); do
    p=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    port_in_use "$p" || { echo "$p"; return; }
  done
  echo "no free TCP port found" >&2; exit 1
}

if [[ ! -f "$data/PG_VERSION" ]]; then
  step "creating the demo cluster in $data"
  rm -rf "$pgdir"
  mkdir -p "$pgdir"
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres: "$pgdir"
    runuser -u postgres -- test -w "$pgdir" || {
      echo "the postgres user cannot reach $pgdir: put the checkout where other users can enter" >&2
      exit 1; }
  fi
  quiet as_pg "$pgbin/initdb" -D "$data" -U postgres -A trust -E UTF8 --locale=C --no-instructions
  # A throwaway demo cluster: speed over crash safety. TCP on 127.0.0.1 only, no unix socket.
  as_pg sh -c "cat >>'$data/postgresql.conf'" <<EOF

# demo settings
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
fsync = off
full_page_writes = off
synchronous_commit = off
max_connections = 50
include_if_exists = 'demo_port.conf'
EOF
  reset=1
fi

if running; then
  port=$(sed -n 4p "$data/postmaster.pid")
  step "the demo cluster is running on 127.0.0.1:$port"
else
  step "starting the demo cluster"
  port=$(cat "$pgdir/port" 2>/dev/null || true)
  for attempt in 1 2 3 4; do
    if [[ -z "$port" ]] || port_in_use "$port"; then port=$(free_port); fi
    echo "port = $port" | as_pg sh -c "cat >'$data/demo_port.conf'"
    if as_pg "$pgbin/pg_ctl" -D "$data" -l "$pgdir/server.log" -w -t 60 -s start >>"$setuplog" 2>&1; then
      break
    fi
    if ((attempt == 4)) || ! grep -q 'could not bind' "$pgdir/server.log"; then
      echo "the demo cluster did not start; see $pgdir/server.log" >&2; exit 1
    fi
    port=
  done
fi
echo "$port" >"$pgdir/port"

export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres PGCLIENTENCODING=UTF8
export PGOPTIONS='-c client_min_messages=warning'
sql() { local db=$1; shift; psql -X -q -v ON_ERROR_STOP=1 -d "$db" "$@"; }
val() { psql -X -A -t -q -v ON_ERROR_STOP=1 -d "$1" -c "$2"; }

# 3. The store -----------------------------------------------------------------------------------

seeded=$(sed -n 's/^scale=//p' "$demo/seeded" 2>/dev/null || true)
[[ -n "$seeded" ]] || reset=1
[[ -n "$scale" && "$scale" != "$seeded" ]] && reset=1
scale=${scale:-${seeded:-1}}
produtos=$((500 * scale)) clientes=$((50 * scale)) vendas=$((20 * scale))
entries=("$root"/schema/catalogue/entries/*.sql)
ultima=$(basename "${entries[-1]}" .sql)

# Copies the rows of tables that match their conditions from the central database to a PDV,
# all in one stream (the same schema on both sides, so the column order is the same).
# Arguments after the database: table and condition, pairs.
copia() {
  local db=$1 args=() onde
  shift
  while (($#)); do
    onde=$(tr -s '\n ' '  ' <<<"$2")   # \copy takes one line
    args+=(-c "\\echo 'COPY $1 FROM STDIN;'" -c "\\copy (SELECT * FROM $1 WHERE $onde) TO STDOUT"
           -c "\\echo '\\\\.'")
    shift 2
  done
  psql -X -q -v ON_ERROR_STOP=1 -d valdrino "${args[@]}" | psql -X -q -v ON_ERROR_STOP=1 -d "$db"
}

# A PDV that has worked offline for a few days: its own register row, the master rows it sells
# with, closed movements and an open one, sales waiting for the import.
semeia_pdv() {
  local db=$1 codcaixa=$2 numerocaixa=$3 tabelas=() t
  for t in cidade regimetributario emitente funcionario modeloserie planoconta formapagamento cfop \
           aliquotaecf setor grupo configuracaonfce configuracaocorcaixa; do
    tabelas+=("$t" true)
  done
  copia "$db" "${tabelas[@]}" caixa "codcaixa = $codcaixa" \
    produto "codproduto <= 250 AND tipo = 'Normal'
             OR codproduto IN (SELECT codproduto FROM produto WHERE tipo = 'Composto'
                               ORDER BY codproduto LIMIT 3)" \
    cliente "codcliente <= 30"
  sql "$db" -c "UPDATE configuracao2 SET temposincronismopdv = 300000;
                UPDATE caixa SET codvenda = '0', status = 'Livre', diaaberto = true,
                       datadiaaberto = current_date;"
  sql "$db" -v codcaixa="$codcaixa" -v numerocaixa="$numerocaixa" -v vendas="$vendas" \
    -f "$sqldir/pdv_movimentos_iniciais.sql" -f "$sqldir/pdv_vendas.sql" -f "$sqldir/pdv_fechamento.sql"
}

if ((reset)); then
  rm -f "$demo/seeded" "$demo/ValdrinoExportadorPDV.log"
  for db in valdrino pdv01 pdv02; do
    step "creating the database $db: base schema and ${#entries[@]} schema updates"
    quiet sql postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)"
    quiet sql postgres -c "CREATE DATABASE $db"
    # The base schema, then every catalogue entry in order, each statement on its own: the
    # statements that meet objects an earlier entry already made fail, as they do in the tool.
    args=(-f "$root/schema/base/base_schema.sql")
    for e in "${entries[@]}"; do args+=(-f "$e"); done
    psql -X -q -d "$db" "${args[@]}" >"$demo/schema-$db.log" 2>&1 || true
    quiet sql "$db" -c "UPDATE configuracao SET versaobanco = '$((10#$ultima))'"
  done
  step "generating the store in valdrino: $produtos products, $clientes clients"
  quiet sql valdrino -v produtos="$produtos" -v clientes="$clientes" -f "$sqldir/central.sql"
  step "pdv01 and pdv02: their master rows, cash movements and $vendas sales each waiting for the import"
  quiet semeia_pdv pdv01 1 001
  quiet semeia_pdv pdv02 2 002
  echo "scale=$scale" >"$demo/seeded"
  primeira=1
else
  primeira=0
fi

# 4. Settings for the tool -----------------------------------------------------------------------

step "writing $demo/arquivo.ini (mode 0600: it holds the password)"
rm -f "$demo/arquivo.ini"
(umask 077; cat >"$demo/arquivo.ini") <<EOF
[bd]
host=127.0.0.1
nome=valdrino

[dadosbanco]
login=postgres
senha=demo
porta=$port
criptografada=NAO
timeout=5

[pdv]
login=postgres
senha=demo
porta=$port
criptografada=NAO
timeout=5
EOF

if [[ $mode == window ]]; then
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "no display: the window needs DISPLAY or WAYLAND_DISPLAY. The demo cluster is up on port $port," >&2
    echo "and $demo/arquivo.ini points at it." >&2
    exit 1
  fi
  echo "Main window on the demo data (central valdrino, PDVs pdv01 and pdv02 on 127.0.0.1:$port)."
  exec "$exe" --dir "$demo"
fi

# 5. One cycle -----------------------------------------------------------------------------------

if ((!primeira)); then
  # Since the last cycle: the registers sold a little more, the back office changed prices.
  step "since the last cycle: new sales on pdv01 and pdv02, new prices in valdrino"
  quiet sql valdrino -f "$sqldir/central_reajuste.sql"
  for pdv in "1 001 pdv01" "2 002 pdv02"; do
    read -r codcaixa numerocaixa db <<<"$pdv"
    quiet sql "$db" -v codcaixa="$codcaixa" -v numerocaixa="$numerocaixa" -v vendas=$((scale * 4 + 1)) \
      -f "$sqldir/pdv_movimentos_novos.sql" -f "$sqldir/pdv_vendas.sql" -f "$sqldir/pdv_fechamento.sql"
  done
fi

errlog=$demo/ValdrinoExportadorPDV.log
# One entry per failure: a short entry ends with one separator line, a detailed one has two.
conta_falhas() {
  [[ -f "$errlog" ]] || { echo 0; return; }
  local sep det
  sep=$(tr -d '\r' <"$errlog" | grep -c -x -- '----------------------------------------------------------------------' || true)
  det=$(tr -d '\r' <"$errlog" | grep -c '^Data / Hora : ' || true)
  echo $((sep - det))
}
pendentes() {
  val "$1" "SELECT count(*) FROM venda v JOIN caixa c ON c.codcaixa = v.codcaixa
            WHERE v.sincronizado IS FALSE AND cast(v.codvenda AS varchar(15)) <> c.codvenda"
}
falhas_antes=$(conta_falhas)
vendas_antes=$(($(pendentes pdv01) + $(pendentes pdv02)))

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-$([[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] || echo offscreen)}
step "running one cycle: build/ValdrinoExportadorPDV --once --dir .demo (the tool's own lines follow)"
inicio=$(date +%s.%N)
status=0
"$exe" --once --dir "$demo" </dev/null 2>&1 | tee "$demo/cycle.out" | tr -d '\r' | sed -u 's/^/    /' ||
  status=$?
duracao=$(awk -v a="$inicio" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
step "reading what moved"

# 6. What happened -------------------------------------------------------------------------------

case $status in
  0) desfecho="completed" ;;
  1) desfecho="completed with failures" ;;
  2) desfecho="could not run" ;;
  *) desfecho="ended with status $status" ;;
esac
if ((primeira)); then
  echo "Demo store (scale $scale): central 'valdrino' with $produtos products, $clientes clients;" \
       "PDVs pdv01 and pdv02 with $vendas sales each. Cluster: 127.0.0.1:$port ($data)."
else
  echo "Demo store (scale $scale), next cycle: new sales on both PDVs, prices changed centrally." \
       "Cluster: 127.0.0.1:$port."
fi
echo "Cycle: build/ValdrinoExportadorPDV --once --dir .demo $desfecho (exit $status) in ${duracao}s;" \
     "$vendas_antes sales were waiting on the PDVs (the tool's own lines are above and in .demo/cycle.out)."

tabelas=(produto codigobarra produtoorigemfinal cliente funcionario formapagamento promocao ncm)
contagens() {
  local q="" t i=0
  for t in "${tabelas[@]}"; do i=$((i + 1)); q+="${q:+ UNION ALL }SELECT $i, '$t', count(*) FROM $t"; done
  val "$1" "SELECT t, n FROM ($q) AS c(i, t, n) ORDER BY i" | tr '|' ' '
}
declare -A central
while read -r t n; do central[$t]=$n; done < <(contagens valdrino)
versoes_q=""
for v in configuracao configuracao2 configuracaonfce funcionario modeloserie caixa regimetributario \
         emitente cliente planoconta formapagamento cfop aliquotaecf setor grupo produto codigobarra \
         produtoorigemfinal promocao promocaoproduto corcaixa config_scanntech promocaoscanntech; do
  versoes_q+="${versoes_q:+ UNION ALL }SELECT '$v', COALESCE(max(id), 0) FROM offline_$v"
done
declare -A vcentral
while IFS='|' read -r t n; do vcentral[$t]=$n; done < <(val valdrino "$versoes_q")
produtos_txt() { val "$1" "SELECT codproduto || '|' || descricao || '|' || preco FROM produto ORDER BY 1"; }
produtos_central=$(produtos_txt valdrino)

while IFS='|' read -r codcaixa numerocaixa db exp imp; do
  echo "PDV $numerocaixa ($db): last export ${exp:-never}, last import ${imp:-never}"
  linha=""
  while read -r t n; do linha+="${linha:+, }$t $n/${central[$t]}"; done < <(contagens "$db")
  difere=$(awk -F'|' 'NR == FNR { c[$1] = $0; next } c[$1] != $0 { d++ } END { print d + 0 }' \
           <(echo "$produtos_central") <(produtos_txt "$db"))
  echo "  master rows on the PDV/central: $linha; PDV products whose name or price differ: $difere"
  # regimetributario has a change log but no export step: its version stays -1.
  ok=0 total=0 nunca=0 atras=""
  while IFS='|' read -r t n; do
    [[ $t == regimetributario ]] && continue
    total=$((total + 1))
    [[ "$n" == "-1" ]] && nunca=$((nunca + 1))
    if [[ "$n" == "${vcentral[$t]}" ]]; then ok=$((ok + 1)); else atras+="${atras:+, }$t $n/${vcentral[$t]}"; fi
  done < <(val "$db" "SELECT substr(key, 8), value FROM caixa c, jsonb_each_text(to_jsonb(c))
                      WHERE c.codcaixa = $codcaixa AND key LIKE 'versao\\_%' ORDER BY 1")
  vp=$(val "$db" "SELECT versao_produto || '|' || versao_cliente FROM caixa WHERE codcaixa = $codcaixa")
  echo "  table versions on its caixa row: $ok of $total exported tables at the central version" \
       "(produto ${vp%%|*}/${vcentral[produto]}, cliente ${vp##*|}/${vcentral[cliente]})${atras:+; behind: $atras}"
  [[ "$atras" == caixa* && "$atras" != *,* ]] &&
    echo "    (caixa moved on with the import and export time stamps written after the export)"
  IFS='|' read -r vt vs mt me ma < <(val "$db" "SELECT
      (SELECT count(*) FROM venda WHERE codcaixa = $codcaixa),
      (SELECT count(*) FROM venda WHERE codcaixa = $codcaixa AND sincronizado),
      (SELECT count(*) FROM movimentoacumulado WHERE codcaixa = $codcaixa AND datafinal IS NOT NULL),
      (SELECT count(*) FROM movimentoacumulado WHERE codcaixa = $codcaixa AND datafinal IS NOT NULL AND exportado),
      (SELECT count(*) FROM movimentoacumulado WHERE codcaixa = $codcaixa AND datafinal IS NULL)")
  IFS='|' read -r cv cm cp ci cb cr cpr crr cch clc < <(val valdrino "SELECT
      (SELECT count(*) FROM venda WHERE codcaixa = $codcaixa),
      (SELECT count(*) FROM movimentoacumulado WHERE codcaixa = $codcaixa),
      (SELECT count(*) FROM pgtomovimentoecf WHERE codcaixa = $codcaixa),
      (SELECT count(*) FROM produtovenda pv JOIN venda v USING (codvenda) WHERE v.codcaixa = $codcaixa),
      (SELECT count(*) FROM produtovenda pv JOIN venda v USING (codvenda) WHERE v.codcaixa = $codcaixa AND pv.baixouestoque),
      (SELECT count(*) FROM produtovenda pv JOIN venda v USING (codvenda) WHERE v.codcaixa = $codcaixa AND pv.voltouestoque),
      (SELECT count(*) FROM producao p JOIN venda v USING (codvenda) WHERE v.codcaixa = $codcaixa),
      (SELECT count(*) FROM contasareceber x JOIN venda v USING (codvenda) WHERE v.codcaixa = $codcaixa),
      (SELECT count(*) FROM cheque x JOIN venda v USING (codvenda) WHERE v.codcaixa = $codcaixa),
      (SELECT count(*) FROM livrocaixa x JOIN pgtomovimentoecf pg USING (codpgtomovimentoecf)
        WHERE pg.codcaixa = $codcaixa)")
  echo "  sales: $vs of $vt marked synchronised on the PDV; central holds $cv with $ci items, $cp payments," \
       "$crr receivables, $cch cheques, $clc cash-book entries"
  echo "  movements:" \
       "$me of $mt closed ones marked exported on the PDV ($ma still open), $cm in central"
  echo "  stock in central: $cb items taken out, $cr given back, $cpr kit productions"
done < <(val valdrino "SELECT c.codcaixa, c.numerocaixa, c.nomedb,
                              to_char(c.datahoraexportacao, 'YYYY-MM-DD HH24:MI:SS'),
                              to_char(c.datahoraimportacao, 'YYYY-MM-DD HH24:MI:SS')
                       FROM caixa c JOIN modeloserie ms ON ms.codmodeloserie = c.codmodeloserie
                       WHERE ms.modelo = '65' AND c.pdvoffline IS TRUE ORDER BY c.numerocaixa")

IFS='|' read -r saiu entrou < <(val valdrino "SELECT
    COALESCE(trim_scale(round(sum(GREATEST(e.quantidade - p.quantidade, 0))::numeric, 3)), 0),
    COALESCE(trim_scale(round(sum(GREATEST(p.quantidade - e.quantidade, 0))::numeric, 3)), 0)
    FROM produto p JOIN demo.estoqueinicial e USING (codproduto)")
falhas=$(conta_falhas)
echo "Central stock since the store was generated: $saiu units out, $entrou units in."
echo "Failures: $((falhas - falhas_antes)) new entries in $errlog ($falhas in all)."
