// Whitepaper viewer: the document below is rendered by building page elements one by one, never
// through markup, so nothing in it can become markup or script. It makes no request: the same
// text ships as assets/WHITEPAPER.md for readers outside the program.
(function () {
  'use strict';

  const WHITEPAPER =
    "# Zephyrium (ZPHR) — Whitepaper v0.1\n" +
    "\n" +
    "> **Version :** ce document résume le whitepaper technique v0.1 (PDF : `docs/whitepaper/Zephyrium_Whitepaper_v0.1.pdf`).\n" +
    "> Zephyrium fait tourner un réseau expérimental en développement actif : aucun mainnet n'est lancé, le code n'a pas été audité,\n" +
    "> les coins n'ont aucune valeur et il ne faut y placer aucune valeur réelle.\n" +
    "\n" +
    "---\n" +
    "\n" +
    "## Abstract\n" +
    "\n" +
    "Zephyrium est une cryptomonnaie orientée confidentialité qui vise à combiner les adresses furtives (stealth addresses),\n" +
    "les signatures de cercle (ring signatures), les montants confidentiels, les zk-SNARKs et Dandelion++.\n" +
    "Ces couches sont en développement ou expérimentales : le code actuel ne garantit pas encore la confidentialité\n" +
    "(voir la section 3).\n" +
    "\n" +
    "---\n" +
    "\n" +
    "## 1. Introduction\n" +
    "\n" +
    "Les chaînes publiques comme Bitcoin et Ethereum exposent chaque transaction : expéditeur, destinataire et montant\n" +
    "restent lisibles par tous, pour toujours. Zephyrium vise à combiner 5 couches de confidentialité dans une même chaîne ;\n" +
    "ces couches sont encore en cours d'implémentation.\n" +
    "\n" +
    "---\n" +
    "\n" +
    "## 2. Spécifications Techniques\n" +
    "\n" +
    "| Paramètre | Valeur |\n" +
    "|---|---|\n" +
    "| Nom | Zephyrium |\n" +
    "| Symbole | ZPHR |\n" +
    "| Supply Maximum | 50,000,000 ZPHR |\n" +
    "| Récompense bloc | 65 ZPHR |\n" +
    "| Halving | Tous les 210,000 blocs |\n" +
    "| Temps par bloc | ~2 minutes (difficulté ajustable à partir du bloc 70) |\n" +
    "| Algorithme PoW | SHA-256 |\n" +
    "| Courbe | Ristretto255 / BLS12-381 |\n" +
    "\n" +
    "---\n" +
    "\n" +
    "## 3. Architecture Privacy (objectifs et état actuel)\n" +
    "\n" +
    "> Dans le code v0.1, seules les adresses furtives ont une implémentation de base. Les autres couches sont des prototypes\n" +
    "> ou des simulations : **elles ne doivent pas être considérées comme sûres.** Un audit externe est prévu avant tout mainnet.\n" +
    "\n" +
    "### 3.1 Stealth Addresses — *implémentation de base, non auditée*\n" +
    "\n" +
    "Chaque transaction crée une adresse unique à usage unique. Seul le destinataire peut identifier les paiements qui lui sont destinés.\n" +
    "\n" +
    "### 3.2 Ring Signatures — *en développement*\n" +
    "\n" +
    "Objectif : l'expéditeur signe au nom d'un groupe de clés publiques, de sorte que le vrai signataire ne puisse pas être distingué.\n" +
    "État actuel : la vérification des signatures de cercle n'est pas encore correcte et n'apporte aucune protection.\n" +
    "\n" +
    "### 3.3 Confidential Transactions — *en développement*\n" +
    "\n" +
    "Objectif : masquer les montants par des engagements de Pedersen, tandis que le réseau vérifie l'équilibre des entrées et des sorties.\n" +
    "État actuel : les montants sont encore stockés en clair.\n" +
    "\n" +
    "### 3.4 zk-SNARKs (Groth16) — *expérimental, prévu pour v2*\n" +
    "\n" +
    "Objectif : des preuves de validité sans révéler les données, sur la courbe BLS12-381.\n" +
    "État actuel : un prototype dont les preuves ne sont pas liées aux montants. Réservé à une v2, après un audit externe.\n" +
    "\n" +
    "### 3.5 Dandelion++ — *simulé / en développement*\n" +
    "\n" +
    "Objectif : masquer l'adresse IP de l'expéditeur en faisant passer les transactions par des nœuds relais aléatoires\n" +
    "avant leur diffusion complète. État actuel : la propagation est simulée, elle n'est pas effective sur le réseau P2P.\n" +
    "\n" +
    "### 3.6 Dilithium (post-quantique) et Tor — *simulés / expérimentaux*\n" +
    "\n" +
    "Les modules post-quantiques et Tor présents dans le code sont des simulations et n'apportent aucune protection réelle.\n" +
    "\n" +
    "---\n" +
    "\n" +
    "## 4. Tokenomics\n" +
    "\n" +
    "- Supply totale : 50,000,000 ZPHR\n" +
    "- Distribution : 100 % par le minage, aucun premine\n" +
    "- Récompense initiale : 65 ZPHR par bloc\n" +
    "- Halving : tous les 210,000 blocs (environ 2 ans)\n" +
    "\n" +
    "---\n" +
    "\n" +
    "## 5. Réseau\n" +
    "\n" +
    "- Protocole : P2P TCP asynchrone\n" +
    "- Propagation : Dandelion++ (en développement, simulé)\n" +
    "- Consensus : preuve de travail (SHA-256)\n" +
    "- Conflits : la chaîne de plus grand travail cumulé l'emporte ; une réorganisation est limitée à 10 blocs\n" +
    "  (environ 20 minutes), voir `docs/DIFFICULTY_AND_FORKS.md`\n" +
    "- Points de contrôle : les hashes des blocs 1, 53, 60 et 63 sont fixés dans le source (`src/checkpoints`) ;\n" +
    "  un bloc à l'une de ces hauteurs doit avoir exactement ce hash, et aucune réorganisation ne peut descendre\n" +
    "  sous le dernier point de contrôle\n" +
    "- UPnP et publication de l'IP désactivés par défaut : un nœud n'ouvre aucun port du routeur et ne publie son adresse\n" +
    "  ni par annonce DHT ni par balises, sauf choix explicite (`ZEPHYRIUM_UPNP=1` pour l'UPnP, `ZEPHYRIUM_DHT_ANNOUNCE=1`\n" +
    "  pour publier l'IP) ; `ZEPHYRIUM_NO_UPNP=1` interdit l'UPnP dans tous les cas ; la découverte d'autres nœuds par la\n" +
    "  DHT reste active (désactivée par `ZEPHYRIUM_DHT=0`)\n" +
    "\n" +
    "### 5.1 Explorateur dans le terminal (aucun site public)\n" +
    "\n" +
    "Il n'existe aucun site web public qui affiche la chaîne : chacun la lit dans un terminal, avec le même programme que le wallet.\n" +
    "\n" +
    "```\n" +
    "corvane chain [SRC]                  # résumé : hauteur, supply, difficulté, dernier bloc\n" +
    "corvane blocks [N] [SRC]             # les N derniers blocs (10 par défaut)\n" +
    "corvane block <HAUTEUR|HASH> [SRC]   # un bloc\n" +
    "corvane tx <TX_ID> [SRC]             # une transaction (informations publiques seulement)\n" +
    "corvane explore [SRC]                # résumé et 10 derniers blocs\n" +
    "corvane status [ADRESSE]             # état d'un nœud\n" +
    "```\n" +
    "\n" +
    "`SRC` est `HOTE:PORT` d'un nœud (une adresse `.onion` est acceptée) ou `--offline` (fichiers de données locaux).\n" +
    "L'interface `web [PORT]` n'écoute que sur `127.0.0.1`.\n" +
    "\n" +
    "### 5.2 Durcissement de la chaîne (à partir du bloc 64)\n" +
    "\n" +
    "À partir de la hauteur 64 (`HARDENING_ACTIVATION_HEIGHT`, dans le module privacy du source) :\n" +
    "\n" +
    "- une sortie coinbase ne peut être dépensée ou servir de leurre que 60 blocs après son inclusion (`COINBASE_MATURITY`),\n" +
    "  contre 3 blocs avant le bloc 64 (`COINBASE_MATURITY_LEGACY`) ; le seuil dépend de la hauteur du bloc qui dépense\n" +
    "- une clé de sortie à usage unique déjà présente dans l'ensemble des sorties est refusée, même quand les deux sorties\n" +
    "  sont dans le même bloc : personne ne peut ainsi rendre la sortie d'un destinataire indépensable\n" +
    "\n" +
    "### 5.3 Portefeuille (format v4)\n" +
    "\n" +
    "- Les nouveaux fichiers `.zphr` utilisent le format **v4** (voir `docs/SECURITE_WALLET.md`) : Argon2id (m = 64 Mio, t = 3, p = 1)\n" +
    "  puis ChaCha20-Poly1305 ; les paramètres sont stockés dans l'en-tête authentifié, on ne peut donc pas les affaiblir sans casser le déchiffrement\n" +
    "- Les formats v1, v2 et v3 sont lus puis migrés automatiquement en v4 (copie `.bak`, écriture atomique, vérification, puis suppression du `.bak`)\n" +
    "- Un mauvais mot de passe sur un fichier v4 ne retombe jamais sur un format plus faible ; les écritures du wallet sont\n" +
    "  atomiques (fichier temporaire, puis renommage)\n" +
    "- La restauration depuis les 12 mots recrée les mêmes clés et la même adresse, écrit un nouveau fichier v4, n'écrase jamais\n" +
    "  un fichier déjà présent pour cette adresse, et le solde est recalculé depuis la chaîne\n" +
    "\n" +
    "---\n" +
    "\n" +
    "## 6. Roadmap\n" +
    "\n" +
    "- [x] v0.1 : chaîne PoW, réseau P2P et mempool\n" +
    "- [x] v0.1 : wallet en terminal et adresses furtives de base\n" +
    "- [x] Modèle de sorties : adresses furtives, montants confidentiels (Bulletproofs), cercles MLSAG à partir du bloc 60 puis CLSAG à partir du bloc 80\n" +
    "- [x] Difficulté ajustable (~2 minutes par bloc, bloc 70) et choix de la chaîne par travail cumulé\n" +
    "- [x] Explorateur dans le terminal\n" +
    "- [x] Limite de réorganisation à 10 blocs et points de contrôle (blocs 1, 53, 60, 63)\n" +
    "- [x] Maturité coinbase de 60 blocs et clés de sortie uniques (bloc 64)\n" +
    "- [x] Wallet v4 (Argon2id) et restauration depuis la phrase\n" +
    "- [x] UPnP et publication de l'IP désactivés par défaut\n" +
    "- [ ] Dandelion++ réel\n" +
    "- [ ] zk-SNARKs, Dilithium et Tor (v2, après un audit externe)\n" +
    "- [ ] Audit de sécurité externe\n" +
    "- [ ] Mainnet (pas avant l'audit)\n" +
    "- [ ] v1.5 : interface graphique\n" +
    "- [ ] v1.6 : wallet mobile\n" +
    "- [ ] v2.0 : listing sur des plateformes d'échange\n" +
    "\n" +
    "---\n" +
    "\n" +
    "## 7. Conclusion\n" +
    "\n" +
    "Zephyrium est un projet open source expérimental qui combine plusieurs technologies de confidentialité des blockchains.\n" +
    "\n" +
    "**Symbol** : ZPHR\n" +
    "**Explorateur** : dans le terminal (`corvane explore`), aucun site public\n" +
    "**Dépôt** : le dépôt public du code source Zephyrium, à venir\n";

  const isBlank = (l) => l.trim() === '';
  const isFence = (l) => l.startsWith('```');
  const isRule = (l) => /^-{3,}$/.test(l.trim());
  const HEADING = /^(#{1,6})\s+(.*)$/;
  const LIST = /^\s*[-*]\s+(.*)$/;
  const TASK = /^\[([ xX])\]\s+(.*)$/;
  const SEPARATOR = /^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)+\|?\s*$/;
  const isSeparator = (l) => SEPARATOR.test(l);
  const isTableStart = (lines, i) => lines[i].includes('|') && i + 1 < lines.length && isSeparator(lines[i + 1]);
  function startsBlock(lines, i) {
    const l = lines[i];
    return isFence(l) || isRule(l) || HEADING.test(l) || l.startsWith('>') || isTableStart(lines, i) || LIST.test(l);
  }
  function cells(row) {
    let t = row.trim();
    if (t.startsWith('|')) t = t.slice(1);
    if (t.endsWith('|')) t = t.slice(0, -1);
    return t.split('|').map((c) => c.trim());
  }
  function el(tag, cls) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    return e;
  }

  function appendInline(parent, text) {
    let i = 0;
    const span = (tag, cls, body) => { const e = el(tag, cls); e.textContent = body; parent.appendChild(e); };
    while (i < text.length) {
      const c = text[i];
      if (c === '`') {
        const j = text.indexOf('`', i + 1);
        if (j > i) { span('code', 'mono', text.slice(i + 1, j)); i = j + 1; continue; }
      } else if (c === '*' && text[i + 1] === '*') {
        const j = text.indexOf('**', i + 2);
        if (j >= i + 2) { span('strong', '', text.slice(i + 2, j)); i = j + 2; continue; }
      }
      if (c === '*') {
        const j = text.indexOf('*', i + 1);
        if (j > i) { span('em', '', text.slice(i + 1, j)); i = j + 1; continue; }
      }
      let end;
      if (c === '`' || c === '*') end = i + 1;
      else {
        end = i;
        while (end < text.length && text[end] !== '`' && text[end] !== '*') end++;
      }
      parent.appendChild(document.createTextNode(text.slice(i, end)));
      i = end;
    }
  }

  function renderMarkdown(md, target) {
    target.replaceChildren();
    const lines = String(md).replace(/\r\n/g, '\n').split('\n');
    let i = 0;
    while (i < lines.length) {
      const line = lines[i];
      if (isBlank(line)) { i++; continue; }
      if (isFence(line)) {
        const body = [];
        i++;
        while (i < lines.length && !isFence(lines[i])) body.push(lines[i++]);
        i++;
        const pre = el('pre');
        const code = el('code', 'mono');
        code.textContent = body.join('\n');
        pre.appendChild(code);
        target.appendChild(pre);
        continue;
      }
      if (isRule(line)) { target.appendChild(el('hr')); i++; continue; }
      const h = HEADING.exec(line);
      if (h) {
        const e = el('h' + h[1].length);
        appendInline(e, h[2]);
        target.appendChild(e);
        i++;
        continue;
      }
      if (line.startsWith('>')) {
        const parts = [];
        while (i < lines.length && lines[i].startsWith('>')) parts.push(lines[i++].slice(1).replace(/^\s/, ''));
        const q = el('blockquote');
        const p = el('p');
        appendInline(p, parts.join(' '));
        q.appendChild(p);
        target.appendChild(q);
        continue;
      }
      if (isTableStart(lines, i)) {
        const head = cells(line);
        i += 2;
        const rows = [];
        while (i < lines.length && lines[i].includes('|') && !isSeparator(lines[i]) && !isBlank(lines[i])) rows.push(cells(lines[i++]));
        const table = el('table');
        const thead = el('thead');
        const tr = el('tr');
        head.forEach((c) => { const th = el('th'); appendInline(th, c); tr.appendChild(th); });
        thead.appendChild(tr);
        const tbody = el('tbody');
        rows.forEach((r) => {
          const row = el('tr');
          for (let k = 0; k < Math.max(r.length, head.length); k++) {
            const td = el('td');
            appendInline(td, r[k] || '');
            row.appendChild(td);
          }
          tbody.appendChild(row);
        });
        table.appendChild(thead);
        table.appendChild(tbody);
        target.appendChild(table);
        continue;
      }
      if (LIST.test(line)) {
        const items = [];
        while (i < lines.length) {
          const m = LIST.exec(lines[i]);
          if (m) { items.push(m[1]); i++; continue; }
          // An indented line after an item carries the item on.
          if (items.length && !isBlank(lines[i]) && /^\s/.test(lines[i]) && !startsBlock(lines, i)) {
            items[items.length - 1] += ' ' + lines[i].trim();
            i++;
            continue;
          }
          break;
        }
        const ul = el('ul');
        items.forEach((t) => {
          const li = el('li');
          const task = TASK.exec(t);
          if (task) {
            li.appendChild(document.createTextNode(task[1] === ' ' ? '☐ ' : '☑ '));
            appendInline(li, task[2]);
          } else appendInline(li, t);
          ul.appendChild(li);
        });
        target.appendChild(ul);
        continue;
      }
      const parts = [];
      while (i < lines.length && !isBlank(lines[i]) && !startsBlock(lines, i)) parts.push(lines[i++]);
      const p = el('p');
      appendInline(p, parts.join(' '));
      target.appendChild(p);
    }
  }

  function bind() {
    const open = document.getElementById('wp-open');
    const modal = document.getElementById('wp-modal');
    const body = document.getElementById('wp-body');
    const closeBtn = document.getElementById('wp-close');
    if (!open || !modal || !body || !closeBtn) return;
    let opener = null;
    function close() {
      modal.hidden = true;
      if (opener && typeof opener.focus === 'function' && opener.isConnected) opener.focus();
      opener = null;
    }
    open.addEventListener('click', () => {
      opener = document.activeElement;
      if (!body.firstChild) renderMarkdown(WHITEPAPER, body);
      modal.hidden = false;
      closeBtn.focus();
    });
    closeBtn.addEventListener('click', close);
    modal.addEventListener('click', (ev) => { if (ev.target === modal) close(); });
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape' || modal.hidden) return;
      ev.preventDefault();
      close();
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bind);
  else bind();
})();
