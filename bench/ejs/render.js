// Renders the benchmark's page with EJS: rows from a JSON file, every cell escaped with <%=.
// usage: node render.js ROWS.json RUNS  -> prints "median_ms bytes"
'use strict';
const fs = require('fs');
const ejs = require('ejs');
const rows = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const runs = parseInt(process.argv[3] || '7', 10);
const columns = Object.keys(rows[0] || {});
let body = '<TABLE class="stats_table">\r\n<TR class="header_row">\r\n';
for (const c of columns) body += '  <TH>' + c + '</TH>\r\n';
body += '</TR>\r\n<% for (const r of rows) { %><TR class="data_row">\r\n';
for (const c of columns) body += '  <TD><%= r[' + JSON.stringify(c) + '] %></TD>\r\n';
body += '</TR>\r\n<% } %></TABLE>\r\n';
const render = ejs.compile(body);
const times = [];
let out = '';
for (let i = 0; i < runs; i++) {
  const t0 = process.hrtime.bigint();
  out = render({ rows });
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(2) + ' ' + Buffer.byteLength(out));
