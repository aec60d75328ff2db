/*
 * Shares the central reads of a cycle between the PDVs served side by side. A query routed through
 * leAtravesDe sends each statement, with its values and state, to the server once; other workers
 * asking for the same key wait for that read and get its rows. An entry is dropped once pdvs_
 * workers have used it, and the oldest entries are dropped while the kept rows exceed the byte
 * limit. lidas and servidas count the server reads and the cached answers.
 */
#include "motor/LeiturasDoCiclo.h"

namespace pdv {

namespace {

// The statement and its values as one key; a NULL differs from every text.
std::string chaveDe(const std::string& texto, const std::vector<db::Value>& valores) {
    std::string chave = texto;
    for (const db::Value& v : valores) {
        if (v) {
            // The length prefix keeps values apart: "ab" adds \x01 then "2:ab", so no split of the
            // same bytes gives the same key.
            chave += '\x01';
            chave += std::to_string(v->size());
            chave += ':';
            chave += *v;
        } else {
            chave += '\x02';
        }
    }
    return chave;
}

std::size_t tamanhoDe(const db::Result& r) {
    std::size_t n = 0;
    for (int i = 0; i < r.rows(); ++i) {
        // An estimate, not exact memory: 2 rows of 3 columns of 5 bytes count as 2 × (16 + 3 × 13)
        // = 110.
        n += 16;
        for (int c = 0; c < r.columns(); ++c) n += static_cast<std::size_t>(r.length(i, c)) + 8;
    }
    return n;
}

}  // namespace

LeiturasDoCiclo::LeiturasDoCiclo(int pdvs, std::size_t limiteBytes)
    : pdvs_(pdvs), limite_(limiteBytes) {}

void LeiturasDoCiclo::solta(std::map<std::string, std::shared_ptr<Leitura>>::iterator it) {
    bytes_ -= it->second->bytes;
    ordem_.erase(it->second->naOrdem);
    leituras_.erase(it);
}

void LeiturasDoCiclo::leAtravesDe(db::Query& q, const std::string& estado) {
    q.setReader([this, estado](db::Connection& conexao, const std::string& texto,
                               const std::vector<db::Value>& valores) {
        return le(conexao, texto, valores, estado);
    });
}

db::Result LeiturasDoCiclo::le(db::Connection& conexao, const std::string& texto,
                               const std::vector<db::Value>& valores, const std::string& estado) {
    const std::string chave = estado + '\x03' + chaveDe(texto, valores);
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        auto it = leituras_.find(chave);
        if (it == leituras_.end()) break;
        const std::shared_ptr<Leitura> leitura = it->second;
        // Another worker is still reading this key; after waking, the lookup repeats because a
        // failed read removes the entry, and this worker then reads itself.
        if (!leitura->pronta) {
            pronta_.wait(l);
            continue;
        }
        ++servidas_;
        db::Result linhas = leitura->linhas;
        if (++leitura->usos >= pdvs_) solta(it);
        return linhas;
    }

    // This worker reads; the others that need the same rows wait for them.
    auto nova = std::make_shared<Leitura>();
    leituras_.emplace(chave, nova);
    l.unlock();
    db::Result linhas;
    try {
        // Run without the lock, so reads of other keys are not held up.
        linhas = conexao.exec(texto, valores);
    } catch (...) {
        l.lock();
        // The placeholder is removed and waiters woken, so one of them retries the read instead of
        // waiting forever.
        leituras_.erase(chave);
        pronta_.notify_all();
        throw;
    }
    const std::size_t bytes = tamanhoDe(linhas);
    l.lock();
    ++lidas_;
    nova->pronta = true;
    nova->linhas = linhas;
    nova->usos = 1;
    nova->bytes = bytes;
    // With a single PDV nothing is kept.
    if (nova->usos >= pdvs_) {
        leituras_.erase(chave);
    } else {
        nova->naOrdem = ordem_.insert(ordem_.end(), chave);
        bytes_ += nova->bytes;
        // The oldest go first, never the rows just read: workers may be waiting for them.
        while (bytes_ > limite_ && ordem_.size() > 1) solta(leituras_.find(ordem_.front()));
    }
    pronta_.notify_all();
    return linhas;
}

std::size_t LeiturasDoCiclo::lidas() const {
    std::lock_guard<std::mutex> l(m_);
    return lidas_;
}

std::size_t LeiturasDoCiclo::servidas() const {
    std::lock_guard<std::mutex> l(m_);
    return servidas_;
}

}  // namespace pdv
