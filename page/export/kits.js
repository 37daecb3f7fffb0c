// The browser export kits: the texts of the Electron packaging kit and the
// pre-install script, and the writers for a folder the author picked through
// the browser's folder access.
//
// Every kit names its package after the game, so two games never share one
// user-data folder (and one set of saves); the versions of Electron and its
// packager are pinned exactly and installed from the public npm registry
// only; the pre-install script accepts the Node.js installer only when its
// signature is valid and its signer is the Node.js publisher.

export const ELECTRON_VERSION = '31.7.7';
export const PACKAGER_VERSION = '18.4.3';
export const NODE_VERSION = '22.14.0';
export const NODE_SITE = 'https://nodejs.org/';
export const NODE_MSI_URL = 'https://nodejs.org/dist/v' + NODE_VERSION + '/node-v' + NODE_VERSION + '-x64.msi';
// The subject organisation of the certificate that signs the Node.js installers.
export const NODE_SIGNER = 'OpenJS Foundation';
export const KIT_FOLDER = '我的Vellora工程';
export const PRODUCT = '我的Vellora';
export const B64_CHUNK = 4194304;

const crlf = (lines) => lines.join('\r\n') + '\r\n';

// A short stable hash (FNV-1a, 32 bits) as 8 hex digits.
function hash8(s) {
  let h = 0x811c9dc5;
  for (const ch of String(s)) {
    const cp = ch.codePointAt(0);
    for (let k = 0; k < 4; k++) {
      h ^= (cp >>> (8 * k)) & 0xFF;
      h = Math.imul(h, 0x01000193) >>> 0;
    }
  }
  return h.toString(16).padStart(8, '0');
}

// The npm package name of a game's kit: "vel-" + the title's ASCII letters and
// digits (lower case, dashes between words, at most 40) + "-" + a hash of the
// game's id (the title when there is none). Electron keeps each app's data
// (browser storage, so the saves) in a folder named after it.
export function kitPackageName(title, gameId) {
  const slug = String(title == null ? '' : title).toLowerCase().replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '').slice(0, 40).replace(/-+$/, '');
  return 'vel-' + (slug ? slug + '-' : '') + hash8(gameId || title || 'game');
}

// The package file, two-space indent, CRLF line ends.
export function kitPackageJson(title, gameId) {
  return JSON.stringify({
    name: kitPackageName(title, gameId),
    version: '1.0.0',
    description: 'Vellora可视化编辑器导出的可运行游戏（Electron 壳）',
    main: 'main.js',
    scripts: { start: 'electron .' },
    devDependencies: { electron: ELECTRON_VERSION, '@electron/packager': PACKAGER_VERSION },
  }, null, 2).replace(/\n/g, '\r\n') + '\r\n';
}

const CACHE_LINES = [
  'set "VELCACHE=%USERPROFILE%\\.vel-packager-cache"',
  'if not exist "%VELCACHE%" mkdir "%VELCACHE%"',
  'set "npm_config_cache=%VELCACHE%\\npm"',
  'set "ELECTRON_CACHE=%VELCACHE%\\electron"',
  'set "npm_config_registry=https://registry.npmjs.org/"',
];

// 一键打包EXE.bat
export const PACK_BAT = crlf([
  '@echo off',
  'chcp 65001 >nul',
  'title VEL 游戏一键打包（全自动）',
  'setlocal EnableExtensions',
  'cd /d "%~dp0"',
  'set "OUTROOT=%~1"',
  'if "%OUTROOT%"=="" set "OUTROOT=%~dp0"',
  'if "%OUTROOT:~-1%"=="\\" set "OUTROOT=%OUTROOT:~0,-1%"',
  'if not exist "*.html" (',
  '  echo [错误] 当前文件夹里没有「游戏.html」：请把导出的套件完整地单独放在一个文件夹里再运行。',
  '  pause',
  '  exit /b 1',
  ')',
  'where npm >nul 2>nul',
  'if errorlevel 1 (',
  '  echo [错误] 未检测到 Node.js / npm。请先安装：' + NODE_SITE,
  '  pause',
  '  exit /b 1',
  ')',
  'echo [0/4] 环境检查通过：已检测到 npm。',
  ...CACHE_LINES,
  'if not exist "node_modules\\electron" (',
  '  echo [1/4] 安装 Electron ' + ELECTRON_VERSION + ' …',
  '  call npm install --no-audit --no-fund',
  '  if errorlevel 1 (',
  '    echo [错误] 安装 Electron 失败：请检查网络后重试。',
  '    pause',
  '    exit /b 1',
  '  )',
  ') else (',
  '  echo [1/4] 已安装 Electron，跳过。',
  ')',
  'if not exist "node_modules\\@electron\\packager" (',
  '  echo [2/4] 安装打包工具 @electron/packager ' + PACKAGER_VERSION + ' …',
  '  call npm install --no-audit --no-fund',
  '  if errorlevel 1 (',
  '    echo [错误] 安装打包工具失败：请检查网络后重试。',
  '    pause',
  '    exit /b 1',
  '  )',
  ') else (',
  '  echo [2/4] 已安装打包工具，跳过。',
  ')',
  'echo [3/4] 正在打包（首次需要下载 Electron 运行文件，请稍候）…',
  'if exist "%OUTROOT%\\dist" rmdir /s /q "%OUTROOT%\\dist"',
  'call "node_modules\\.bin\\electron-packager.cmd" . ' + PRODUCT + ' --platform=win32 --arch=x64 --out="%OUTROOT%\\dist" --overwrite --ignore="^/dist" --ignore="^/node_modules" --ignore="^/[^/]+\\.(mp4|mkv|avi|mov|webm|flv|zip|7z|rar|psd)$"',
  'if errorlevel 1 (',
  '  echo [错误] 打包失败。常见原因：',
  '  echo   1. 网络不通，Electron 运行文件下载失败；',
  '  echo   2. 套件文件夹里混入了其他文件；',
  '  echo   3. 打包过程中移动或删除了文件（ENOENT）；',
  '  echo   4. 单个文件超过 4.2 GB 的归档上限。',
  '  pause',
  '  exit /b 1',
  ')',
  'echo [4/4] 整理成品…',
  'set "FINAL=%OUTROOT%\\' + PRODUCT + '"',
  'if exist "%FINAL%" rmdir /s /q "%FINAL%"',
  'move "%OUTROOT%\\dist\\' + PRODUCT + '-win32-x64" "%FINAL%" >nul',
  'rmdir /s /q "%OUTROOT%\\dist" 2>nul',
  'if exist "%FINAL%\\' + PRODUCT + '.exe" (',
  '  echo 成品：%FINAL%\\' + PRODUCT + '.exe',
  '  start "" "%FINAL%"',
  '  start "" "%FINAL%\\' + PRODUCT + '.exe"',
  ') else (',
  '  echo 没有找到成品 exe，请查看上面的输出。',
  '  start "" "%OUTROOT%"',
  '  pause',
  ')',
  'echo 全部完成！本窗口将在 6 秒后自动关闭。',
  'timeout /t 6 >nul',
  'exit /b 0',
]);

// 预安装环境.bat
export const PREINSTALL_BAT = crlf([
  '@echo off',
  'chcp 65001 >nul',
  'title VEL 环境预安装（Node.js + Electron 缓存）',
  'setlocal EnableExtensions',
  'where node >nul 2>nul',
  'if errorlevel 1 (',
  '  echo [1/3] 下载 Node.js ' + NODE_VERSION + ' 安装包…',
  '  powershell -NoProfile -ExecutionPolicy Bypass -Command "[Net.ServicePointManager]::SecurityProtocol=[Net.SecurityProtocolType]::Tls12; Invoke-WebRequest -UseBasicParsing -Uri \'' + NODE_MSI_URL + '\' -OutFile \\"$env:TEMP\\node-setup.msi\\""',
  '  if not exist "%TEMP%\\node-setup.msi" (',
  '    echo [错误] 下载 Node.js 失败：请手动从 ' + NODE_SITE + ' 安装后重试。',
  '    pause',
  '    exit /b 1',
  '  )',
  '  powershell -NoProfile -ExecutionPolicy Bypass -Command "$s=Get-AuthenticodeSignature \\"$env:TEMP\\node-setup.msi\\"; if ($s.Status -ne \'Valid\' -or $s.SignerCertificate.Subject -notmatch \'(^|, )O=' + NODE_SIGNER + '(,|$)\') { exit 1 }"',
  '  if errorlevel 1 (',
  '    echo [错误] 安装包的数字签名无效，或签名者不是 ' + NODE_SIGNER + '：已停止，请从 ' + NODE_SITE + ' 手动下载。',
  '    del "%TEMP%\\node-setup.msi" 2>nul',
  '    pause',
  '    exit /b 1',
  '  )',
  '  powershell -NoProfile -ExecutionPolicy Bypass -Command "Start-Process msiexec -ArgumentList \'/i\',\\"$env:TEMP\\node-setup.msi\\",\'/qn\',\'/norestart\' -Verb RunAs -Wait"',
  '  set "PATH=%PATH%;C:\\Program Files\\nodejs"',
  '  where node >nul 2>nul',
  '  if errorlevel 1 (',
  '    echo [提示] 本窗口仍找不到 node：请关闭本窗口，重新双击一次「预安装环境.bat」继续。',
  '    pause',
  '    exit /b 1',
  '  )',
  '  echo Node.js 安装完成。',
  ') else (',
  '  echo [1/3] 已检测到 Node.js，跳过安装。',
  ')',
  ...CACHE_LINES,
  'if not exist "%VELCACHE%\\stage" mkdir "%VELCACHE%\\stage"',
  'cd /d "%VELCACHE%\\stage"',
  'if not exist package.json echo {"name":"vel-stage","version":"1.0.0","private":true}> package.json',
  'echo [2/3] 预热 Electron ' + ELECTRON_VERSION + ' 与打包工具缓存…',
  'call npm install electron@' + ELECTRON_VERSION + ' @electron/packager@' + PACKAGER_VERSION + ' --save-exact --no-audit --no-fund',
  'if errorlevel 1 (',
  '  echo [错误] 预热失败：请检查网络后重试。',
  '  pause',
  '  exit /b 1',
  ')',
  'echo [3/3] 环境就绪！以后在游戏文件夹双击「一键打包EXE.bat」即可直接打包（首次也会明显更快）。',
  'timeout /t 8 >nul',
  'exit /b 0',
]);

// 打包说明.txt
export const PACK_README = crlf([
  '【把网页游戏做成 Windows 程序】',
  '',
  '1. 本文件夹里只能有套件自己的文件：游戏.html、main.js、package.json、一键打包EXE.bat、本说明（以及 assets 文件夹，若有）。',
  '2. 先安装 Node.js（' + NODE_SITE + '），或先运行编辑器「文件 → 预安装环境」下载的「预安装环境.bat」。',
  '3. 双击「一键打包EXE.bat」：自动安装 Electron ' + ELECTRON_VERSION + ' 与打包工具 ' + PACKAGER_VERSION + '（版本固定），然后打包。',
  '4. 成品在同一文件夹的 ' + PRODUCT + '\\' + PRODUCT + '.exe；想放到别处，把目标文件夹拖到 bat 图标上再松手。',
  '5. 想先试玩：在本文件夹打开终端，运行 npm install 后执行 npx electron .',
  '',
  '下载缓存放在 %USERPROFILE%\\.vel-packager-cache，第二次打包会快很多。',
  '单个超过约 15MB 的素材会放进 assets 文件夹，请和 游戏.html 放在一起。',
  '每个游戏的 package.json 名称不同，所以不同游戏的存档互不影响。',
]);

// ---- decoding and writing ---------------------------------------------------------------------

export function b64Bytes(b64) {
  const bin = globalThis.atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// Decodes a Base64 text in chunks of `chunk` characters (a multiple of 4, so
// each chunk decodes alone), handing each piece of bytes to onBytes.
export async function decodeB64Chunks(b64, onBytes, chunk = B64_CHUNK) {
  if (chunk % 4 !== 0 || chunk <= 0) throw new Error('chunk must be a positive multiple of 4');
  for (let i = 0; i < b64.length; i += chunk) await onBytes(b64Bytes(b64.slice(i, i + chunk)));
}

// Writes a text file into a picked folder (created or overwritten).
export async function exeWriteText(dir, name, text) {
  const fh = await dir.getFileHandle(name, { create: true });
  const w = await fh.createWritable();
  try {
    await w.write(text);
  } finally {
    await w.close();
  }
}

// Writes a bag item {rel, dataUrl} into the folder's "assets" sub-folder.
export async function writeDataUrlFile(dir, item) {
  const assets = await dir.getDirectoryHandle('assets', { create: true });
  const name = String(item.rel).replace(/^assets\//, '');
  const s = item.dataUrl;
  const comma = s.indexOf(',');
  const payload = comma < 0 ? '' : s.slice(comma + 1);
  const fh = await assets.getFileHandle(name, { create: true });
  const w = await fh.createWritable();
  try {
    if (/;base64$/i.test(comma < 0 ? s : s.slice(0, comma))) await decodeB64Chunks(payload, (bytes) => w.write(bytes));
    else await w.write(decodeURIComponent(payload));
  } finally {
    await w.close();
  }
}
