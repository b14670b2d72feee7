// Start pages: choosing how to use the app, connecting a server, the local and cloud accounts.
export { StartLayout, StartLanguageMenu } from './StartLayout';
export { StartPage, chooseLocalMode } from './StartPage';
export { ServerConnectPage } from './ServerConnectPage';
export { LocalAccountPage } from './LocalAccountPage';
export { CloudAccountPage } from './CloudAccountPage';
export { startAndSignInPages } from './pages';
